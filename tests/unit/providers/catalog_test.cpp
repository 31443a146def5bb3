#include "providers/catalog.hpp"

#include <gtest/gtest.h>

namespace rillo::providers {
namespace {

using models::ProviderID;

TEST(Catalog, ListsEveryProviderInOrderAsACopy) {
  auto rows = ListProviders();
  std::vector<std::string> ids;
  for (const auto& row : rows) {
    ids.push_back(row.ID.str());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"openai", "anthropic", "xai", "google", "kimi", "qwen",
                                           "deepseek", "custom"}));
  rows[0].Name = "changed";
  rows.pop_back();
  EXPECT_EQ(ListProviders().size(), 8u);
  EXPECT_EQ(ListProviders()[0].Name, "OpenAI");
}

TEST(Catalog, DefaultModelIsOneOfTheRowsModels) {
  for (const auto& row : ListProviders()) {
    EXPECT_EQ(ResolveModel(row.ID, row.DefaultModel), row.DefaultModel) << row.ID;
  }
  auto google = GetProviderInfo(ProviderID("google"));
  ASSERT_TRUE(google);
  EXPECT_EQ(google->Models.front().ID, "gemini-4-argon");
  EXPECT_EQ(google->DefaultModel, "gemini-3.8-flash");
  EXPECT_EQ(GetProviderInfo(ProviderID("deepseek"))->Models.size(), 3u);
}

TEST(Catalog, ResolveModel) {
  struct Row {
    const char* provider;
    const char* model;
    const char* resolved;
  } rows[] = {
      {"openai", "gpt-5.5", "gpt-5.5"},
      {"openai", "GPT-5.5", "gpt-6.1-sol"},
      {"openai", "", "gpt-6.1-sol"},
      {"anthropic", "gpt-5.5", "claude-sonnet-5-5"},
      {"xai", "grok-4.20-0309-non-reasoning", "grok-4.20-0309-non-reasoning"},
      {"kimi", "kimi-k2.6", "kimi-k2.6"},
      {"custom", " llama3.3:70b ", "llama3.3:70b"},
      {"custom", "", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ResolveModel(ProviderID(row.provider), row.model), row.resolved)
        << row.provider << " " << row.model;
  }
}

TEST(Catalog, LookupIsCaseSensitive) {
  auto info = GetProviderInfo(ProviderID("OpenAI"));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(), "unknown provider: OpenAI");
  EXPECT_TRUE(GetProviderInfo(ProviderID("openai")));
}

TEST(Catalog, DefaultSettingsHaveEmptyKeysAndDefaultModels) {
  auto settings = DefaultProviderSettings();
  ASSERT_EQ(settings.size(), 7u);
  EXPECT_EQ(settings.at(ProviderID("qwen")).Model, "qwen3.7-plus");
  for (const auto& [id, s] : settings) {
    EXPECT_EQ(s.APIKey, "") << id;
  }
}

} // namespace
} // namespace rillo::providers

// Saved endpoints, the custom provider and model listings, against the local
// provider server standing in for a model server on this computer.

#include "provider_test_support.hpp"
#include "providers/adapter.hpp"
#include "providers/base_url.hpp"
#include "providers/health.hpp"
#include "providers/httpclient/client.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace rillo::providers {
namespace {

using namespace std::chrono_literals;
using models::ProviderID;
using models::ProviderModel;
using models::ProviderSettings;
using rillo::testing::ProviderServer;
using rillo::testing::ScriptedReply;

constexpr const char* kVariables[] = {
    "TESSALY_RILLO_OPENAI_BASE_URL", "TESSALY_RILLO_ANTHROPIC_BASE_URL",
    "TESSALY_RILLO_GOOGLE_BASE_URL", "TESSALY_RILLO_CUSTOM_BASE_URL"};

class Endpoint : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      ::unsetenv(name);
    }
  }
  void TearDown() override { SetUp(); }

  ProviderServer server_;
};

TEST_F(Endpoint, ModelListsInEachWireFormat) {
  struct Row {
    const char* provider;
    std::string path; // under the server's origin
    const char* key;
    const char* target;
    std::vector<ProviderModel> models;
  } rows[] = {
      {"custom",
       "/v1",
       "",
       "/v1/models",
       {{"local-small", "local-small"}, {"local-large", "local-large"}}},
      {"openai",
       "/v1",
       "sk-1",
       "/v1/models",
       {{"local-small", "local-small"}, {"local-large", "local-large"}}},
      {"anthropic",
       "",
       "sk-ant",
       "/v1/models?limit=1000",
       {{"claude-local-1", "Claude Local 1"}, {"claude-local-2", "Claude Local 2"}}},
      // The embedding-only model cannot draft and is left out.
      {"google", "", "g-key", "/v1beta/models?pageSize=1000", {{"gemini-local", "Gemini Local"}}},
  };
  for (const auto& row : rows) {
    server_.Reset();
    auto models = ListModels(ProviderID(row.provider),
                             ProviderSettings{row.key, "", server_.Origin() + row.path});
    ASSERT_TRUE(models) << row.provider << ": " << models.error().message();
    EXPECT_EQ(*models, row.models) << row.provider;
    ASSERT_EQ(server_.Requests().size(), 1u) << row.provider;
    EXPECT_EQ(server_.Requests()[0].target, row.target) << row.provider;
  }
  // No key, no Authorization header; a key goes out as a bearer token.
  server_.Reset();
  ASSERT_TRUE(ListModels(ProviderID("custom"), ProviderSettings{"", "", server_.Origin() + "/v1"}));
  ASSERT_TRUE(
      ListModels(ProviderID("custom"), ProviderSettings{"tok", "", server_.Origin() + "/v1"}));
  ASSERT_EQ(server_.Requests().size(), 2u);
  EXPECT_FALSE(server_.Requests()[0].HasHeader("Authorization"));
  EXPECT_EQ(server_.Requests()[1].Header("Authorization"), "Bearer tok");
}

TEST_F(Endpoint, ListingFailuresAreSentences) {
  httpclient::ScopedTimeLimits limits(300ms, 300ms);
  std::string refusing;
  {
    ProviderServer gone;
    refusing = gone.Origin() + "/v1";
  }
  struct Row {
    const char* name;
    const char* provider;
    std::string baseURL;
    std::optional<ScriptedReply> reply;
    std::string sentence;
  } rows[] = {
      {"no endpoint", "custom", "", std::nullopt,
       "Add the endpoint of your OpenAI-compatible server in Settings → AI model."},
      {"refused address", "custom", "http://10.0.0.5:8080/v1", std::nullopt,
       "Custom (OpenAI-compatible) API: This endpoint is not usable: give an https:// address, or "
       "http:// to 127.0.0.1, ::1 or localhost."},
      {"nobody listening", "custom", refusing, std::nullopt,
       "Cannot reach Custom (OpenAI-compatible) API. Check your internet connection."},
      {"too slow", "custom", server_.Origin() + "/v1", ScriptedReply{200, "{}", {}, 2000ms},
       "Cannot reach Custom (OpenAI-compatible) API. Check your internet connection."},
      {"not a list", "custom", server_.Origin() + "/v1",
       ScriptedReply{200, R"({"models":"none"})", {}},
       "Custom (OpenAI-compatible) returned a model list that could not be read"},
      {"no key for a public provider", "anthropic", server_.Origin(), std::nullopt,
       "add your Anthropic API key in Settings → AI model"},
      {"key refused", "google", server_.Origin(),
       ScriptedReply{403, R"({"error":{"code":403,"message":"PERMISSION_DENIED"}})", {}},
       "Google API rejected the API key. Update it in Settings → AI model."},
  };
  for (auto& row : rows) {
    server_.Reset();
    if (row.reply) {
      server_.Queue(*row.reply);
    }
    const char* key = std::string_view(row.provider) == "google" ? "g" : "";
    auto models = ListModels(ProviderID(row.provider), ProviderSettings{key, "", row.baseURL});
    ASSERT_FALSE(models) << row.name;
    EXPECT_EQ(models.error().message(), row.sentence) << row.name;
  }
}

TEST_F(Endpoint, DraftsThroughTheCustomProviderWithoutAKey) {
  const Adapter* custom = *GetAdapter(ProviderID("custom"));
  models::AdapterGenerateRequest request{"s", "u", "", "llama-local", "", server_.Origin() + "/v1"};
  auto text = custom->Generate(request);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, ProviderServer::DraftText("llama-local"));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].target, "/v1/chat/completions");
  EXPECT_FALSE(server_.Requests()[0].HasHeader("Authorization"));

  // A public provider sent to a saved endpoint still needs its key.
  const Adapter* openai = *GetAdapter(ProviderID("openai"));
  request.APIKey = "sk-1";
  ASSERT_TRUE(openai->Generate(request));
  EXPECT_EQ(server_.Requests().back().Header("Authorization"), "Bearer sk-1");
}

TEST_F(Endpoint, ConnectionTestOfUnsavedSettings) {
  struct Row {
    const char* name;
    const char* provider;
    ProviderSettings settings;
    models::ProviderStatus expected;
  } rows[] = {
      {"custom server without a key",
       "custom",
       {"", "", server_.Origin() + "/v1"},
       {true, "Custom (OpenAI-compatible) API is reachable"}},
      {"custom without an endpoint",
       "custom",
       {"", "", ""},
       {false, "Add the endpoint of your OpenAI-compatible server in Settings → AI model."}},
      {"public provider at a gateway",
       "anthropic",
       {"sk-ant", "", server_.Origin()},
       {true, "Anthropic API is reachable"}},
      {"public provider without a key",
       "openai",
       {"", "", server_.Origin() + "/v1"},
       {false, "Add your OpenAI API key in Settings → AI model"}},
  };
  for (const auto& row : rows) {
    auto status = CheckProvider(ProviderID(row.provider), &row.settings);
    ASSERT_TRUE(status) << row.name << ": " << status.error().message();
    EXPECT_EQ(*status, row.expected) << row.name;
  }
  EXPECT_EQ(server_.Requests().size(), 2u);
}

} // namespace
} // namespace rillo::providers

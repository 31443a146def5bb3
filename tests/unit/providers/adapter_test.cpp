#include "provider_test_support.hpp"
#include "providers/adapter.hpp"
#include "providers/catalog.hpp"
#include "providers/httpclient/humanize.hpp"
#include "providers/openai_compatible.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace rillo::providers {
namespace {

using models::AdapterGenerateRequest;
using models::ProviderID;
using testing::AdapterTest;
using testing::ProviderServer;
using testing::SentHeaders;
using Headers = std::map<std::string, std::string>;

constexpr const char* kSystem = "Write as Sam <sam@example.com> & co.";
constexpr const char* kUser = "Reply to: \"Lunch?\"\nThanks";
constexpr const char* kSystemJSON = R"("Write as Sam \u003csam@example.com\u003e \u0026 co.")";
constexpr const char* kUserJSON = R"("Reply to: \"Lunch?\"\nThanks")";

std::string chatBody(const std::string& model) {
  return std::string(R"({"messages":[{"content":)") + kSystemJSON +
         R"(,"role":"system"},{"content":)" + kUserJSON + R"(,"role":"user"}],"model":")" + model +
         R"("})";
}

TEST(Registry, OneAdapterPerCatalogueProviderInOrder) {
  std::vector<std::string> registry;
  for (const Adapter* adapter : Adapters()) {
    registry.push_back(adapter->ID().str());
  }
  std::vector<std::string> catalogue;
  for (const auto& row : ListProviders()) {
    catalogue.push_back(row.ID.str());
    auto adapter = GetAdapter(row.ID);
    ASSERT_TRUE(adapter) << row.ID;
    EXPECT_EQ((*adapter)->ID(), row.ID);
  }
  EXPECT_EQ(registry, catalogue);
}

TEST(Registry, OpenAICompatibleProvidersByNameAndBase) {
  struct Row {
    const char* id;
    const char* name;
    const char* base;
  } rows[] = {
      {"openai", "OpenAI", "https://api.openai.com/v1"},
      {"xai", "xAI", "https://api.x.ai/v1"},
      {"kimi", "Kimi", "https://api.moonshot.ai/v1"},
      {"qwen", "Qwen", "https://dashscope-intl.aliyuncs.com/compatible-mode/v1"},
      {"deepseek", "DeepSeek", "https://api.deepseek.com"},
  };
  for (const auto& row : rows) {
    auto adapter = GetAdapter(ProviderID(row.id));
    ASSERT_TRUE(adapter) << row.id;
    auto* compatible = dynamic_cast<const OpenAICompatibleAdapter*>(*adapter);
    ASSERT_NE(compatible, nullptr) << row.id;
    EXPECT_EQ(compatible->ID(), ProviderID(row.id));
    EXPECT_EQ(compatible->providerName(), row.name);
    EXPECT_EQ(compatible->baseURL(), row.base);
    EXPECT_EQ(compatible->providerName(), GetProviderInfo(ProviderID(row.id))->Name);
  }
}

TEST(Registry, UnknownIdIsAnError) {
  for (const char* id : {"mistral", "OpenAI", "", " openai"}) {
    auto adapter = GetAdapter(ProviderID(id));
    ASSERT_FALSE(adapter) << id;
    EXPECT_EQ(adapter.error().message(), std::string("no adapter registered for provider: ") + id);
  }
}

TEST(RequireAPIKey, BlankKeysAreNotConfigured) {
  for (const char* key : {"", " ", "   ", "\t\n", "\u00a0\u3000"}) {
    auto ok = RequireAPIKey(key, "Anthropic");
    ASSERT_FALSE(ok) << "[" << key << "]";
    EXPECT_EQ(ok.error().message(), "add your Anthropic API key in Settings → AI model");
    EXPECT_TRUE(IsNotConfigured(ok.error()));
  }
  for (const char* key : {"k", " k", "k ", "\u200b"}) {
    EXPECT_TRUE(RequireAPIKey(key, "Anthropic")) << "[" << key << "]";
  }
}

TEST(NotConfiguredError, RecognisedThroughWrapping) {
  Error inner = NotConfiguredError("add your Qwen API key in Settings → AI model");
  EXPECT_EQ(inner.message(), "add your Qwen API key in Settings → AI model");
  Error wrapped = Error::Wrap("generate: failed", Error::Prefix("draft: ", inner));
  EXPECT_TRUE(IsNotConfigured(wrapped));
  EXPECT_FALSE(IsNotConfigured(Error("add your Qwen API key in Settings → AI model")));
  EXPECT_FALSE(IsNotConfigured(Error::Wrap("x", Error("connection reset", ErrorKind::Network))));
}

// A refinement goes out in each wire format's own multi-turn shape: system,
// user, the draft as the model's turn, the request for a change as the next
// user turn. The bodies are compared byte for byte with recorded fixtures.
TEST_F(AdapterTest, ARefinementIsEachWireFormatsOwnMultiTurnExchange) {
  struct Row {
    const char* id;
    const char* model;
    const char* fixture;
  } rows[] = {
      {"openai", "gpt-6.1-sol", "openai.json"},
      {"anthropic", "claude-sonnet-5-5", "anthropic.json"},
      {"google", "gemini-3.8-flash", "google.json"},
  };
  for (const auto& row : rows) {
    server_.Reset();
    const Adapter* adapter = *GetAdapter(ProviderID(row.id));
    AdapterGenerateRequest request{kSystem, kUser, "test-key", row.model, "email"};
    request.PreviousDraft = "Dear Ana,\n\nThursday works for lunch.\n\nBest regards,\nSam";
    request.RefineTurn = "Shorter\n\nAnswer with the whole revised draft only.";
    auto text = adapter->Generate(request);
    ASSERT_TRUE(text) << row.id << ": " << text.error().message();
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u) << row.id;
    std::ifstream file(std::string(RILLO_SOURCE_DIR "/tests/fixtures/refine/") + row.fixture);
    std::string fixture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!fixture.empty() && fixture.back() == '\n') {
      fixture.pop_back();
    }
    EXPECT_EQ(requests[0].body, fixture) << row.id;
  }
}

// Every provider drafts and pings through its real code path.
TEST_F(AdapterTest, EveryProviderDraftsAndPings) {
  struct Row {
    const char* id;
    const char* model;
    const char* pingPath;
    const char* generatePath;
    Headers auth;
    std::string body;
  } rows[] = {
      {"openai",
       "gpt-6.1-sol",
       "/v1/models",
       "/v1/chat/completions",
       {{"Authorization", "Bearer test-key-openai"}},
       chatBody("gpt-6.1-sol")},
      {"xai",
       "grok-4.7",
       "/v1/models",
       "/v1/chat/completions",
       {{"Authorization", "Bearer test-key-xai"}},
       chatBody("grok-4.7")},
      {"kimi",
       "kimi-k3",
       "/v1/models",
       "/v1/chat/completions",
       {{"Authorization", "Bearer test-key-kimi"}},
       chatBody("kimi-k3")},
      {"qwen",
       "qwen3.7-plus",
       "/compatible-mode/v1/models",
       "/compatible-mode/v1/chat/completions",
       {{"Authorization", "Bearer test-key-qwen"}},
       chatBody("qwen3.7-plus")},
      {"deepseek",
       "deepseek-flash",
       "/models",
       "/chat/completions",
       {{"Authorization", "Bearer test-key-deepseek"}},
       chatBody("deepseek-flash")},
      {"anthropic",
       "claude-sonnet-5-5",
       "/v1/models",
       "/v1/messages",
       {{"Anthropic-Version", "2023-06-01"}, {"X-Api-Key", "test-key-anthropic"}},
       std::string(R"({"max_tokens":4096,"messages":[{"content":)") + kUserJSON +
           R"(,"role":"user"}],"model":"claude-sonnet-5-5","system":)" + kSystemJSON + "}"},
      {"google",
       "gemini-3.8-flash",
       "/v1beta/models",
       "/v1beta/models/gemini-3.8-flash:generateContent",
       {{"X-Goog-Api-Key", "test-key-google"}},
       std::string(R"({"contents":[{"parts":[{"text":)") + kUserJSON +
           R"(}],"role":"user"}],"systemInstruction":{"parts":[{"text":)" + kSystemJSON + "}]}}"},
  };
  for (const auto& row : rows) {
    server_.Reset();
    const Adapter* adapter = *GetAdapter(ProviderID(row.id));
    const std::string key = std::string("test-key-") + row.id;

    ASSERT_TRUE(adapter->Ping(key)) << row.id;
    auto text = adapter->Generate(AdapterGenerateRequest{kSystem, kUser, key, row.model, "email"});
    ASSERT_TRUE(text) << row.id << ": " << text.error().message();
    EXPECT_EQ(*text, ProviderServer::DraftText(row.model));

    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u) << row.id;
    const auto& ping = requests[0];
    EXPECT_EQ(ping.method, "GET") << row.id;
    EXPECT_EQ(ping.target, row.pingPath) << row.id;
    EXPECT_EQ(ping.body, "") << row.id;
    Headers pingHeaders = row.auth;
    pingHeaders["Accept"] = "*/*";
    EXPECT_EQ(SentHeaders(ping), pingHeaders) << row.id;

    const auto& draft = requests[1];
    EXPECT_EQ(draft.method, "POST") << row.id;
    EXPECT_EQ(draft.target, row.generatePath) << row.id;
    EXPECT_EQ(draft.body, row.body) << row.id;
    Headers draftHeaders = pingHeaders;
    draftHeaders["Content-Type"] = "application/json";
    EXPECT_EQ(SentHeaders(draft), draftHeaders) << row.id;
  }
}

TEST_F(AdapterTest, BlankKeySendsNothing) {
  for (const Adapter* adapter : Adapters()) {
    if (APIKeyOptional(adapter->ID())) {
      continue; // a server of the user's own is asked without a key
    }
    for (const char* key : {"", "   "}) {
      auto ping = adapter->Ping(key);
      ASSERT_FALSE(ping) << adapter->ID();
      EXPECT_TRUE(IsNotConfigured(ping.error()));
      auto text = adapter->Generate(AdapterGenerateRequest{"s", "u", key, "m", ""});
      ASSERT_FALSE(text) << adapter->ID();
      EXPECT_EQ(text.error().message(), ping.error().message());
      EXPECT_TRUE(IsNotConfigured(text.error()));
    }
    const std::string name = GetProviderInfo(adapter->ID())->Name;
    EXPECT_EQ(adapter->Ping(" ").error().message(),
              "add your " + name + " API key in Settings → AI model");
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(AdapterTest, KeysAndModelsGoOutAsStored) {
  for (const Adapter* adapter : Adapters()) {
    server_.Reset();
    const std::string key = "k-" + adapter->ID().str() + " ";
    ASSERT_TRUE(adapter->Ping(key)) << adapter->ID();
    ASSERT_TRUE(adapter->Generate(AdapterGenerateRequest{"s", "u", key, "Any-Model", ""}))
        << adapter->ID();
    for (const auto& request : server_.Requests()) {
      std::string sent = request.Header("Authorization") + request.Header("X-Api-Key") +
                         request.Header("X-Goog-Api-Key");
      EXPECT_EQ(sent.substr(sent.size() - key.size()), key) << adapter->ID();
    }
  }
}

// The error bodies captured from the real services, as the user reads them.
TEST_F(AdapterTest, ProviderErrorsReadAsSentences) {
  const std::map<std::string, std::string> adapterFor = {
      {"openai", "openai"},  {"xai", "xai"},           {"kimi", "kimi"},
      {"dashscope", "qwen"}, {"deepseek", "deepseek"}, {"anthropic", "anthropic"},
      {"gemini", "google"}};
  const std::string rejected = " rejected the API key. Update it in Settings → AI model.";
  const std::string rate = " rate limit reached. Wait a moment and try again.";
  const std::string unavailable = " is temporarily unavailable. Try again in a few minutes.";
  const std::map<std::string, std::string> expected = {
      {"openai/401", "OpenAI API" + rejected},
      {"openai/429_rate", "OpenAI API" + rate},
      {"openai/429_quota",
       "OpenAI API: You exceeded your current quota, please check your plan and billing details."},
      {"openai/400", "OpenAI API: Unsupported parameter: 'max_tokens' is not supported with this "
                     "model. Use 'max_completion_tokens' instead."},
      {"openai/404", "OpenAI API: The model `computer-use-preview-2025-03-11` does not exist or "
                     "you do not have access to it."},
      {"openai/500", "Cannot reach OpenAI API right now."},
      {"xai/400_badkey", "xAI API" + rejected},
      {"xai/400", "xAI API: The model expects a single `text` element per message."},
      {"xai/404_route", "xAI API: No handler found on route. Please double check your URL and "
                        "consult https://api.x.ai/docs for more information."},
      {"xai/429", "xAI API" + rate},
      {"xai/429_credits", "Cannot reach xAI API right now."},
      {"kimi/401", "Kimi API" + rejected},
      {"kimi/400", "Kimi API: Invalid request: Your request exceeded model token limit: 262144 "
                   "(requested: 269030)"},
      {"kimi/404", "Kimi API" + rejected},
      {"kimi/429_rate", "Kimi API" + rate},
      {"kimi/429_overloaded", "Kimi API" + unavailable},
      {"dashscope/401", "Qwen API" + rejected},
      {"dashscope/400", "Qwen API: <400> InternalError.Algo.InvalidParameter: Temperature should "
                        "be in [0.0, 2.0)"},
      {"dashscope/404", "Qwen API: Model not exist."},
      {"dashscope/429",
       "Qwen API: You have exceeded your current request limit. For details, "
       "see: https://www.alibabacloud.com/help/en/model-studio/error-code#rate-limit"},
      {"deepseek/401", "DeepSeek API" + rejected},
      {"deepseek/400_unknown_model", "DeepSeek API: Model Not Exist"},
      {"anthropic/401", "Anthropic API: invalid x-api-key"},
      {"anthropic/400", "Anthropic API: max_tokens: Field required"},
      {"anthropic/400_system_role",
       "Anthropic API: messages: Unexpected role \"system\". The Messages API accepts a top-level "
       "`system` parameter, not \"system\" as an input message role."},
      {"anthropic/404", "Anthropic API: model: sonnet4"},
      {"anthropic/429", "Anthropic API" + rate},
      {"anthropic/529", "Anthropic API" + unavailable},
      {"gemini/400_badkey", "Google API: API key not valid. Please pass a valid API key."},
      {"gemini/400", "Google API: Request contains an invalid argument."},
      {"gemini/404", "Cannot reach Google API right now."},
      {"gemini/429", "Cannot reach Google API right now."},
      {"gemini/500", "Google API: An internal error has occurred. Please retry or report in "
                     "https://developers.generativeai.google/guide/troubleshooting"},
      {"gemini/503", "Google API" + unavailable},
  };
  std::size_t checked = 0;
  for (const auto& [fixtureProvider, cases] : testing::ProviderErrorFixtures().items()) {
    const ProviderID id(adapterFor.at(fixtureProvider));
    const Adapter* adapter = *GetAdapter(id);
    const std::string name = GetProviderInfo(id)->Name;
    const std::string key = "test-key-" + id.str();
    for (const auto& [caseKey, fixture] : cases.items()) {
      const std::string label = fixtureProvider + "/" + caseKey;
      const int status = std::stoi(caseKey.substr(0, 3));
      const std::string body = jsonio::Write(fixture.at("body"), jsonio::Layout::Indented);
      auto sentence = expected.find(label);
      ASSERT_NE(sentence, expected.end()) << label;
      Queue(status, body);
      Queue(status, body);
      auto text = adapter->Generate(AdapterGenerateRequest{"s", "u", key, "m", ""});
      auto ping = adapter->Ping(key);
      ASSERT_FALSE(text) << label;
      ASSERT_FALSE(ping) << label;
      EXPECT_EQ(httpclient::HumanizeProviderError(text.error(), name), sentence->second) << label;
      EXPECT_EQ(ping.error().message(), text.error().message()) << label;
      EXPECT_EQ(text.error().message().find(key), std::string::npos) << label;
      ++checked;
    }
  }
  EXPECT_EQ(checked, expected.size()) << "every sentence belongs to a fixture body";
}

} // namespace
} // namespace rillo::providers

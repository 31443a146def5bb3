// Saved endpoints, the custom provider and model listings, against the local
// provider server standing in for a model server on this computer.

#include "generateerrors/generateerrors.hpp"
#include "provider_test_support.hpp"
#include "providers/adapter.hpp"
#include "providers/base_url.hpp"
#include "providers/health.hpp"
#include "providers/httpclient/client.hpp"
#include "providers/httpclient/humanize.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace rillo::providers {
namespace {

using namespace std::chrono_literals;
using models::ProviderID;
using models::ProviderModel;
using models::ProviderSettings;
using rillo::testing::ProviderServer;
using rillo::testing::ScopedProviderBaseURLs;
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
       "Nothing answered at " + refusing + ". Is your model server running?"},
      {"too slow", "custom", server_.Origin() + "/v1", ScriptedReply{200, "{}", {}, 2000ms},
       "The server at " + server_.Origin() +
           "/v1 did not answer in time. Is it still loading the "
           "model?"},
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
       {true, "Custom (OpenAI-compatible) API is reachable", ""}},
      {"custom without an endpoint",
       "custom",
       {"", "", ""},
       {false, "Add the endpoint of your OpenAI-compatible server in Settings → AI model.",
        "not-configured"}},
      {"public provider at a gateway",
       "anthropic",
       {"sk-ant", "", server_.Origin()},
       {true, "Anthropic API is reachable", ""}},
      {"public provider without a key",
       "openai",
       {"", "", server_.Origin() + "/v1"},
       {false, "Add your OpenAI API key in Settings → AI model", "not-configured"}},
  };
  for (const auto& row : rows) {
    auto status = CheckProvider(ProviderID(row.provider), &row.settings);
    ASSERT_TRUE(status) << row.name << ": " << status.error().message();
    EXPECT_EQ(*status, row.expected) << row.name;
  }
  EXPECT_EQ(server_.Requests().size(), 2u);
}

ScriptedReply scripted(int status, std::string body, rillo::testing::HeaderFields headers = {},
                       std::chrono::milliseconds delay = {}) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers = std::move(headers);
  reply.delay = delay;
  return reply;
}

// A server of the user's own: each failure says what happened at which
// address, whole and streamed.
TEST_F(Endpoint, OwnServerFailuresNameTheAddress) {
  const Adapter* custom = *GetAdapter(ProviderID("custom"));
  const std::string at = server_.Origin();
  struct Row {
    const char* name;
    ScriptedReply reply;
    std::string sentence;
    std::optional<std::int64_t> wait;
  } rows[] = {
      {"401, no key sent", scripted(401, R"({"error":"unauthorized"})"),
       "The server at " + at + " asks for an API key.", std::nullopt},
      {"403, no key sent", scripted(403, "Forbidden"),
       "The server at " + at + " asks for an API key.", std::nullopt},
      {"404", scripted(404, "404 page not found"),
       at + " has no /chat/completions: check the address.", std::nullopt},
      {"429 with Retry-After", scripted(429, "", {{"Retry-After", "30"}}),
       "The server at " + at + " is busy. Try again in 30 seconds.", 30},
      {"503 with a date", scripted(503, "", {{"Retry-After", "Thu, 01 Jan 1970 00:00:00 GMT"}}),
       "Custom (OpenAI-compatible) API is temporarily unavailable. Try again in a few minutes.", 0},
      {"empty 200", scripted(200, ""), "The server at " + at + " returned an empty response.",
       std::nullopt},
      {"HTML 200",
       scripted(200, "<html><body>It works!</body></html>", {{"Content-Type", "text/html"}}),
       "The reply from " + at + " could not be read: check the address.", std::nullopt},
  };
  for (const bool streamed : {false, true}) {
    for (const auto& row : rows) {
      server_.Queue(row.reply);
      models::AdapterGenerateRequest request{"s", "u", "", "llama", "", at};
      auto failure = streamed ? custom->GenerateStream(request, [](std::string_view) {}).error()
                              : custom->Generate(request).error();
      Error shown = generateerrors::FormatGenerateError(failure, "Custom (OpenAI-compatible)");
      EXPECT_EQ(shown.message(), row.sentence) << row.name << (streamed ? " (streamed)" : "");
      EXPECT_EQ(shown.retryAfter(), row.wait) << row.name;
    }
  }
  // A hosted provider sent to a saved endpoint: the key went, and was refused.
  server_.Queue(scripted(401, R"({"error":{"message":"Incorrect API key provided"}})"));
  auto refused = (*GetAdapter(ProviderID("openai")))
                     ->Generate({"s", "u", "sk-1", "gpt-6.1-sol", "", at + "/v1"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "The server at " + at + "/v1 refused the API key.");
}

TEST_F(Endpoint, NothingAnsweringAndNoAnswerInTime) {
  std::string dead;
  {
    ProviderServer gone;
    dead = gone.Origin();
  }
  const Adapter* custom = *GetAdapter(ProviderID("custom"));
  auto refused = custom->Generate({"s", "u", "", "llama", "", dead});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Nothing answered at " + dead + ". Is your model server running?");
  ProviderSettings settings{"", "llama", dead};
  auto checked = CheckProvider(ProviderID("custom"), &settings);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->Detail, "Nothing answered at " + dead + ". Is your model server running?");

  httpclient::ScopedTimeLimits quick(300ms, 300ms);
  server_.Queue(scripted(200, "{}", {}, 2s));
  auto slow = custom->Generate({"s", "u", "", "llama", "", server_.Origin()});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "The server at " + server_.Origin() +
                                        " did not answer in time. Is it still loading the model?");
  // Behind a base-URL variable the provider's own sentence stays.
  ::setenv("TESSALY_RILLO_OPENAI_BASE_URL", (dead + "/v1").c_str(), 1);
  auto hosted = (*GetAdapter(ProviderID("openai")))->Generate({"s", "u", "sk-1", "m", "", ""});
  ASSERT_FALSE(hosted);
  EXPECT_EQ(generateerrors::FormatGenerateError(hosted.error(), "OpenAI").message(),
            "Cannot reach OpenAI API. Check your internet connection.");
}

// Whatever a provider's 200 reply holds, the user reads a sentence of ours,
// never a parser's or a library's words.
TEST_F(Endpoint, NoLibraryTextReachesTheUser) {
  const char* bodies[] = {"",
                          "  \n",
                          "<html>maintenance</html>",
                          "{",
                          "[1,2]",
                          "null",
                          R"({"choices":5})",
                          R"({"content":"x"})",
                          "\xff\xfe",
                          R"({"candidates":[{"content":{"parts":{}}}]})",
                          "data: {broken\n\n",
                          "data: [DONE]\n\n",
                          "event: ping\ndata: 1\n\n"};
  const char* banned[] = {"json", "parse",    "syntax",    "exception", "unexpected",
                          "curl", "nlohmann", "type must", "what()"};
  struct Provider {
    const char* id;
    const char* name;
    std::string base;
  } providerRows[] = {{"custom", "Custom (OpenAI-compatible)", server_.Origin()},
                      {"openai", "OpenAI", server_.Origin() + "/v1"},
                      {"anthropic", "Anthropic", server_.Origin()},
                      {"google", "Google", server_.Origin()}};
  for (const auto& provider : providerRows) {
    const Adapter* adapter = *GetAdapter(ProviderID(provider.id));
    for (const bool saved : {true, false}) {
      if (!saved && std::string_view(provider.id) == "custom") {
        continue; // it has no address but the saved one
      }
      // Unsaved: the hosted provider's address comes from its variable.
      std::optional<ScopedProviderBaseURLs> urls;
      if (!saved) {
        urls.emplace(server_);
      }
      for (const bool streamed : {false, true}) {
        for (const char* body : bodies) {
          server_.Reset();
          server_.Queue(scripted(200, body));
          models::AdapterGenerateRequest request{"s", "u", "k",
                                                 "m", "",  saved ? provider.base : ""};
          std::string shown;
          if (streamed) {
            auto r = adapter->GenerateStream(request, [](std::string_view) {});
            if (!r) {
              shown = generateerrors::FormatGenerateError(r.error(), provider.name).message();
            } else if (r->cause) {
              shown = r->cause->message(); // shown inside the cut-off sentence
            }
          } else if (auto r = adapter->Generate(request); !r) {
            shown = generateerrors::FormatGenerateError(r.error(), provider.name).message();
          }
          std::string lower;
          for (char c : shown) {
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          }
          for (const char* word : banned) {
            EXPECT_EQ(lower.find(word), std::string::npos)
                << provider.id << (saved ? " saved" : " variable") << (streamed ? " streamed" : "")
                << " [" << body << "]: " << shown;
          }
        }
      }
    }
  }
}

} // namespace
} // namespace rillo::providers

/*
 * Exercises CheckActive, which turns a configuration into a status the user can read, and
 * pingFailureDetail, which words a failed ping. A missing key or a failed ping comes back as a
 * successful Result holding a status with OK false, while an unknown provider is an error Result.
 * Most tests run against the fixture's server_, queueing a reply where the outcome depends on it
 * and then counting requests to tell whether a ping was made.
 */
#include "provider_test_support.hpp"
#include "providers/adapter.hpp"
#include "providers/health.hpp"
#include "providers/httpclient/client.hpp"
#include "providers/httpclient/humanize.hpp"

#include <gtest/gtest.h>

namespace rillo::providers {
namespace {

using namespace std::chrono_literals;
using models::AppConfig;
using models::ProviderID;
using models::ProviderSettings;
using models::ProviderStatus;
using testing::AdapterTest;

// A key of nullopt leaves the provider without an entry, which CheckActive words differently from
// an entry whose key is empty.
AppConfig configFor(const char* provider, std::optional<std::string> key) {
  AppConfig config;
  config.ActiveProvider = ProviderID(provider);
  if (key) {
    config.Providers[ProviderID(provider)] = ProviderSettings{*key, "m"};
  }
  return config;
}

TEST_F(AdapterTest, CheckActiveOutcomes) {
  struct Row {
    const char* name;
    const char* provider;
    std::optional<std::string> key;
    std::optional<int> status; // a scripted reply to the ping, if one is made
    ProviderStatus expected;
  } rows[] = {
      {"no entry",
       "openai",
       std::nullopt,
       std::nullopt,
       {false, "Configure OpenAI API in Settings → AI model"}},
      {"empty key",
       "anthropic",
       "",
       std::nullopt,
       {false, "Add your Anthropic API key in Settings → AI model"}},
      {"blank key",
       "google",
       "   ",
       std::nullopt,
       {false, "Add your Google API key in Settings → AI model"}},
      {"reachable", "anthropic", "k", 200, {true, "Anthropic API is reachable"}},
      {"reachable with an empty listing",
       "deepseek",
       "k",
       204,
       {true, "DeepSeek API is reachable"}},
      {"rejected",
       "xai",
       "k",
       401,
       {false, "xAI API rejected the API key. Update it in Settings → AI model."}},
      {"server fault",
       "qwen",
       "k",
       503,
       {false, "Qwen API is temporarily unavailable. Try again in a few minutes."}},
      {"bare 404", "kimi", "k", 404, {false, "Kimi API: request failed with status 404"}},
  };
  // Rows without a status queue nothing and expect no request at all: a missing or blank key has
  // to be noticed before the network is used.
  for (const auto& row : rows) {
    server_.Reset();
    if (row.status) {
      // Only the 200 row carries a body. The 204 row has none and still counts as reachable, so
      // the ping is judged by its status and not by a listing.
      Queue(*row.status, *row.status == 200 ? R"({"data":[]})" : "");
    }
    auto status = CheckActive(configFor(row.provider, row.key));
    ASSERT_TRUE(status) << row.name << ": " << status.error().message();
    EXPECT_EQ(status->OK, row.expected.OK) << row.name;
    EXPECT_EQ(status->Detail, row.expected.Detail) << row.name;
    EXPECT_EQ(server_.Requests().size(), row.status ? 1u : 0u) << row.name;
  }
}

// A key made of blanks alone counts as missing, but a real key is sent unchanged, trailing blank
// included.
TEST_F(AdapterTest, CheckActivePingsWithTheKeyAsStored) {
  auto status = CheckActive(configFor("google", "key-with-a-blank "));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->OK);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].target, "/v1beta/models");
  EXPECT_EQ(server_.Requests()[0].Header("X-Goog-Api-Key"), "key-with-a-blank ");
}

// Only the first ping has a scripted 401. A remembered result would make the second check fail too
// and leave the request count at 1.
TEST_F(AdapterTest, CheckActiveTestsAgainEveryTime) {
  Queue(401, "");
  EXPECT_FALSE(CheckActive(configFor("openai", "k"))->OK);
  EXPECT_TRUE(CheckActive(configFor("openai", "k"))->OK);
  EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST(CheckActive, UnknownProviderIsAnError) {
  auto status = CheckActive(configFor("mistral", "k"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "unknown provider: mistral");
}

TEST(CheckActive, NoNetworkReadsAsCannotReach) {
  std::string closedOrigin;
  {
    // Destroying this server at the end of the block leaves an address where nothing listens. The
    // origin is copied out first because the server is gone when it is used.
    rillo::testing::ProviderServer gone;
    closedOrigin = gone.Origin();
  }
  rillo::testing::ScopedProviderBaseURLs urls(closedOrigin);
  auto status = CheckActive(configFor("openai", "test-key"));
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->OK);
  EXPECT_EQ(status->Detail, "Cannot reach OpenAI API. Check your internet connection.");
}

// The reply is due after 2 s and the limit is 200 ms, so the ping times out, which the user reads
// in the same words as a lost connection.
TEST_F(AdapterTest, CheckActiveWithinTheShortenedLimit) {
  httpclient::ScopedTimeLimits quick(200ms, 200ms);
  rillo::testing::ScriptedReply slow;
  slow.delay = 2s;
  server_.Queue(slow);
  auto status = CheckActive(configFor("anthropic", "k"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Detail, "Cannot reach Anthropic API. Check your internet connection.");
}

// Plain http to a host that is not loopback is refused before anything is sent. The reason arrives
// as a status, so the user sees which variable to correct.
TEST_F(AdapterTest, CheckActiveWithARefusedBaseURL) {
  ::setenv("TESSALY_RILLO_ANTHROPIC_BASE_URL", "http://gateway.example.com", 1);
  auto status = CheckActive(configFor("anthropic", "k"));
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->OK);
  EXPECT_EQ(status->Detail,
            "Anthropic API: TESSALY_RILLO_ANTHROPIC_BASE_URL is not usable: give an https:// "
            "address, or http:// to 127.0.0.1, ::1 or localhost.");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST(PingFailureDetail, NotConfiguredKeepsItsOwnMessage) {
  Error notConfigured = NotConfiguredError("add your Kimi API key in Settings → AI model");
  // The "ping: " prefix must not reach the user: the message of the not-configured error is shown
  // alone, even when wrapped.
  EXPECT_EQ(pingFailureDetail(Error::Prefix("ping: ", notConfigured), "Kimi"),
            "add your Kimi API key in Settings → AI model");
  EXPECT_EQ(pingFailureDetail(Error("connection reset", ErrorKind::Network), "Kimi"),
            "Cannot reach Kimi API. Check your internet connection.");
  EXPECT_EQ(
      pingFailureDetail(httpclient::HTTPError(401, "Invalid Authentication", std::nullopt), "Kimi"),
      "Kimi API rejected the API key. Update it in Settings → AI model.");
}

} // namespace
} // namespace rillo::providers

#include "provider_test_support.hpp"
#include "providers/adapter.hpp"
#include "providers/base_url.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace rillo::providers {
namespace {

using models::ProviderID;

class BaseURLTest : public ::testing::Test {
protected:
  void SetUp() override { ::unsetenv("TESSALY_RILLO_OPENAI_BASE_URL"); }
  void TearDown() override { ::unsetenv("TESSALY_RILLO_OPENAI_BASE_URL"); }
};

TEST_F(BaseURLTest, VariableNames) {
  EXPECT_EQ(BaseURLVariable(ProviderID("openai")), "TESSALY_RILLO_OPENAI_BASE_URL");
  EXPECT_EQ(BaseURLVariable(ProviderID("anthropic")), "TESSALY_RILLO_ANTHROPIC_BASE_URL");
  EXPECT_EQ(BaseURLVariable(ProviderID("deepseek")), "TESSALY_RILLO_DEEPSEEK_BASE_URL");
}

TEST_F(BaseURLTest, DefaultUnlessSet) {
  const ProviderID openai("openai");
  EXPECT_EQ(*ResolveBaseURL(openai, "https://api.openai.com/v1"), "https://api.openai.com/v1");
  ::setenv("TESSALY_RILLO_OPENAI_BASE_URL", "", 1);
  EXPECT_EQ(*ResolveBaseURL(openai, "https://api.openai.com/v1"), "https://api.openai.com/v1");
}

struct AddressRow {
  const char* value;
  const char* base; // nullptr: refused
};

// The same rules hold for the variable and for a saved endpoint.
constexpr AddressRow kAddresses[] = {
    {"https://gateway.example.com/openai/v1/", "https://gateway.example.com/openai/v1"},
    {"https://gateway.example.com//", "https://gateway.example.com"},
    {"HTTPS://Gateway.Example.com:8443", "HTTPS://Gateway.Example.com:8443"},
    {" http://127.0.0.1:8080/v1 \n", "http://127.0.0.1:8080/v1"},
    {"http://127.3.2.1:1234", "http://127.3.2.1:1234"},
    {"http://localhost:11434/v1", "http://localhost:11434/v1"},
    {"http://[::1]:8080/", "http://[::1]:8080"},
    {"http://example.com/v1", nullptr},
    {"http://10.0.0.5:8080/v1", nullptr},
    {"http://localhost.example.com/v1", nullptr},
    {"ftp://127.0.0.1/v1", nullptr},
    {"file:///tmp/x", nullptr},
    {"api.openai.com/v1", nullptr},
    {"https://", nullptr},
    {"https://example.com/v1?key=1", nullptr},
    {"https://example.com/v1#x", nullptr},
    {"not a url", nullptr},
};

constexpr const char* kRuleTail =
    " is not usable: give an https:// address, or http:// to 127.0.0.1, ::1 or localhost.";

TEST_F(BaseURLTest, HttpsAnywhereHttpOnlyToThisComputer) {
  const std::string refused = std::string("TESSALY_RILLO_OPENAI_BASE_URL") + kRuleTail;
  for (const auto& row : kAddresses) {
    ::setenv("TESSALY_RILLO_OPENAI_BASE_URL", row.value, 1);
    auto base = ResolveBaseURL(ProviderID("openai"), "https://api.openai.com/v1");
    if (row.base != nullptr) {
      ASSERT_TRUE(base) << row.value << ": " << base.error().message();
      EXPECT_EQ(*base, row.base);
    } else {
      ASSERT_FALSE(base) << row.value;
      EXPECT_EQ(base.error().message(), refused);
    }
  }
}

// libcurl would read the address only up to the NUL and send the requests
// to another path.
TEST_F(BaseURLTest, ANulInAnEndpointIsRefused) {
  const std::string refused = std::string("This endpoint") + kRuleTail;
  const std::string nul("http://127.0.0.1:9/v1\0/other", 28);
  ASSERT_FALSE(EndpointProblem(nul));
  EXPECT_EQ(EndpointProblem(nul).error().message(), refused);
  auto base = ResolveBaseURL(ProviderID("openai"), nul, "https://api.openai.com/v1");
  ASSERT_FALSE(base);
  EXPECT_EQ(base.error().message(), refused);
}

TEST_F(BaseURLTest, ASavedEndpointFollowsTheSameRulesAndTheVariableWins) {
  const std::string refused = std::string("This endpoint") + kRuleTail;
  const ProviderID openai("openai");
  for (const auto& row : kAddresses) {
    auto base = ResolveBaseURL(openai, row.value, "https://api.openai.com/v1");
    auto problem = EndpointProblem(row.value);
    if (row.base != nullptr) {
      ASSERT_TRUE(base) << row.value << ": " << base.error().message();
      EXPECT_EQ(*base, row.base);
      EXPECT_TRUE(problem) << row.value;
      EXPECT_EQ(CleanEndpoint(row.value), row.base);
    } else {
      ASSERT_FALSE(base) << row.value;
      EXPECT_EQ(base.error().message(), refused);
      ASSERT_FALSE(problem) << row.value;
      EXPECT_EQ(problem.error().message(), refused);
    }
  }
  EXPECT_TRUE(EndpointProblem("  "));
  EXPECT_EQ(*ResolveBaseURL(openai, " ", "https://api.openai.com/v1"), "https://api.openai.com/v1");

  EXPECT_FALSE(BaseURLVariableSet(openai));
  ::setenv("TESSALY_RILLO_OPENAI_BASE_URL", "http://127.0.0.1:9/v1", 1);
  EXPECT_TRUE(BaseURLVariableSet(openai));
  EXPECT_EQ(*ResolveBaseURL(openai, "https://gateway.example.com", "https://api.openai.com/v1"),
            "http://127.0.0.1:9/v1");
  // The variable wins even over a saved endpoint that would be refused.
  EXPECT_EQ(*ResolveBaseURL(openai, "http://example.com", "https://api.openai.com/v1"),
            "http://127.0.0.1:9/v1");
}

TEST_F(BaseURLTest, ARefusedBaseSendsNoKey) {
  rillo::testing::ProviderServer server;
  ::setenv("TESSALY_RILLO_OPENAI_BASE_URL", "http://example.com/v1", 1);
  const Adapter* openai = *GetAdapter(ProviderID("openai"));
  auto ping = openai->Ping("test-key");
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().message().rfind("TESSALY_RILLO_OPENAI_BASE_URL is not usable", 0), 0u);
  auto text = openai->Generate({"s", "u", "test-key", "m", ""});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), ping.error().message());
  EXPECT_TRUE(server.Requests().empty());
}

} // namespace
} // namespace rillo::providers

#include "platform/url.hpp"

#include <gtest/gtest.h>

namespace rillo::platform::http {
namespace {

TEST(ParseURL, Parts) {
  auto parts = ParseURL("HTTPS://API.Example.com/v1/models?x=1#top");
  ASSERT_TRUE(parts) << parts.error().message();
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->host, "api.example.com");
  EXPECT_EQ(parts->port, "443");
  EXPECT_EQ(parts->path, "/v1/models");
  EXPECT_TRUE(parts->hasQuery);
  EXPECT_TRUE(parts->hasFragment);
  EXPECT_FALSE(parts->hasUserinfo);

  auto v6 = ParseURL("http://user:pw@[::1]:8080");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(v6->port, "8080");
  EXPECT_TRUE(v6->hasUserinfo);
}

TEST(ParseURL, RefusesWhatIsNotAnAbsoluteURL) {
  for (const char* text : {"", "api.openai.com/v1", "https://", "http://exa mple.com", "://x"}) {
    auto parts = ParseURL(text);
    ASSERT_FALSE(parts) << text;
    EXPECT_EQ(parts.error().message().rfind("invalid URL \"", 0), 0u) << parts.error().message();
  }
}

TEST(IsLoopbackHost, OnlyThisComputer) {
  struct Row {
    const char* host;
    bool loopback;
  } rows[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.255.10.3", true},
      {"[::1]", true},
      {"::1", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[::ffff:127.0.0.1]", true},
      {"[::ffff:7f00:1]", true},
      {"[0:0::0:0001]", true},
      {"127.000.0.1", false},
      {"[::ffff:128.0.0.1]", false},
      {"[::1:0]", false},
      {"[1::1]", false},
      {"[::1:]", false},
      {"[:::1]", false},
      {"[0:0:0:0:0:0:0:0:1]", false},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"[::2]", false},
      {"localhost.example", false},
      {"example.com", false},
      {"", false},
      {"127.0.0.1.nip.io", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsLoopbackHost(row.host), row.loopback) << row.host;
  }
}

TEST(IsLoopbackHost, ShortIPv4FormsAsLibcurlNormalisesThem) {
  auto parts = ParseURL("http://127.1:9/");
  ASSERT_TRUE(parts);
  EXPECT_TRUE(IsLoopbackHost(parts->host)) << parts->host;
  auto hex = ParseURL("http://0x7f000001:9/");
  ASSERT_TRUE(hex);
  EXPECT_TRUE(IsLoopbackHost(hex->host)) << hex->host;
}

} // namespace
} // namespace rillo::platform::http

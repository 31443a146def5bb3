/*
 * Checks how the Google adapter builds its request URL and how it reads a reply, with the
 * fixture's server_ standing in for the provider. The first test inspects the request the server
 * recorded, and the second hands scripted reply bodies to ExpectReplies, which needs no HTTP
 * details here.
 */
#include "provider_test_support.hpp"
#include "providers/google.hpp"

#include <gtest/gtest.h>

namespace rillo::providers {
namespace {

using models::AdapterGenerateRequest;
using testing::AdapterTest;
using testing::ProviderServer;

// A slash in a model name must become %2F, or "my model/v2" would span two path segments, and a
// raw ? or # would end the path early. The characters : @ ~ _ stay as they are.
TEST_F(AdapterTest, GoogleModelIsOnePathSegment) {
  struct Row {
    const char* model;
    const char* path;
  } rows[] = {
      {"gemini-3.8-flash", "/v1beta/models/gemini-3.8-flash:generateContent"},
      {"my model/v2", "/v1beta/models/my%20model%2Fv2:generateContent"},
      {"a?b#c%d", "/v1beta/models/a%3Fb%23c%25d:generateContent"},
      {"tuned:m@1~x_y", "/v1beta/models/tuned:m@1~x_y:generateContent"},
      {"é", "/v1beta/models/%C3%A9:generateContent"},
      {"..", "/v1beta/models/..:generateContent"},
  };
  const Adapter* google = *GetAdapter(models::ProviderID("google"));
  for (const auto& row : rows) {
    // Starts each row with an empty request log, so that Requests()[0] belongs to this row.
    server_.Reset();
    auto text = google->Generate(AdapterGenerateRequest{"s", "u", "k", row.model, ""});
    ASSERT_TRUE(text) << row.model << ": " << text.error().message();
    EXPECT_EQ(*text, ProviderServer::DraftText(row.model));
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].target, row.path);
  }
}

// Columns are name, reply body, expected text and expected error. Text comes from the first
// candidate alone: when that one is empty, a filled second is not used.
TEST_F(AdapterTest, GoogleReplies) {
  ExpectReplies(
      **GetAdapter(models::ProviderID("google")),
      AdapterGenerateRequest{"s", "u", "k", "gemini-3.8-flash", ""},
      {
          {"parts joined",
           R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Hello"},{"text":", you."}]},"finishReason":"STOP","index":0}]})",
           "Hello, you.", ""},
          {"first candidate only",
           R"({"candidates":[{"content":{"parts":[{"text":"one"}]}},{"content":{"parts":[{"text":"two"}]}}]})",
           "one", ""},
          {"blocked prompt", R"({"promptFeedback":{"blockReason":"SAFETY"}})", "",
           "Google returned an empty response"},
          {"candidate without content", R"({"candidates":[{"finishReason":"SAFETY"}]})", "",
           "Google returned an empty response"},
          {"blank parts", R"({"candidates":[{"content":{"parts":[{"text":" "},{"text":"\n"}]}}]})",
           "", "Google returned an empty response"},
          {"first candidate empty",
           R"({"candidates":[{"content":{"parts":[]}},{"content":{"parts":[{"text":"two"}]}}]})",
           "", "Google returned an empty response"},
          {"parts not a list", R"({"candidates":[{"content":{"parts":{"text":"x"}}}]})", "",
           "the provider's reply could not be read"},
      });
}

} // namespace
} // namespace rillo::providers

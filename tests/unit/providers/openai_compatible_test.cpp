/*
 * Drives the chat-completions adapters through their public Generate call against the local
 * provider server. Each case queues one scripted reply, sends one request and compares the draft
 * or the error message exactly. DeepSeek stands for the reading of reply bodies, Kimi for empty
 * replies, failed statuses and bodies that are not JSON.
 */
#include "provider_test_support.hpp"
#include "providers/openai_compatible.hpp"

#include <gtest/gtest.h>

namespace rillo::providers {
namespace {

using models::AdapterGenerateRequest;
using models::ProviderID;
using testing::AdapterTest;

// Separates two kinds of failure. If "choices" or "message" has the wrong type, the reply counts
// as unreadable; if only the content is missing, blank or of an unknown type, it counts as empty
// and the error names the provider. So a "content" of 5 is empty, but a "choices" that is an
// object is unreadable. In a list of parts only those typed "text" are joined, with nothing
// between them: "Hi" and " there" give "Hi there".
TEST_F(AdapterTest, ChatCompletionReplies) {
  ExpectReplies(
      **GetAdapter(ProviderID("deepseek")),
      AdapterGenerateRequest{"s", "u", "k", "deepseek-flash", ""},
      {
          {"string content", R"({"choices":[{"message":{"content":"  Hello!\n"}}]})", "Hello!", ""},
          {"first of two choices",
           R"({"choices":[{"message":{"content":"one"}},{"message":{"content":"two"}}]})", "one",
           ""},
          {"parts, text typed only",
           R"({"choices":[{"message":{"content":[{"type":"text","text":"Hi"},{"type":"image_url","text":"x"},{"type":"text","text":" there"}]}}]})",
           "Hi there", ""},
          {"reasoning beside content",
           R"({"choices":[{"message":{"content":"Answer","reasoning_content":"Let me think"}}]})",
           "Answer", ""},
          {"keys in any case", R"({"Choices":[{"MESSAGE":{"Content":"Case"}}]})", "Case", ""},
          {"leading blank lines",
           "\n\n\n"
           R"({"choices":[{"message":{"content":"Padded"}}]})",
           "Padded", ""},
          {"null content", R"({"choices":[{"message":{"content":null,"refusal":null}}]})", "",
           "DeepSeek returned an empty response"},
          {"absent content", R"({"choices":[{"message":{"role":"assistant"}}]})", "",
           "DeepSeek returned an empty response"},
          {"blank content", R"({"choices":[{"message":{"content":" \n\t "}}]})", "",
           "DeepSeek returned an empty response"},
          {"no choices", R"({"choices":[]})", "", "DeepSeek returned an empty response"},
          {"numeric content", R"({"choices":[{"message":{"content":5}}]})", "",
           "DeepSeek returned an empty response"},
          {"object content", R"({"choices":[{"message":{"content":{"text":"x"}}}]})", "",
           "DeepSeek returned an empty response"},
          {"parts of the wrong shape",
           R"({"choices":[{"message":{"content":[{"type":"text","text":1}]}}]})", "",
           "DeepSeek returned an empty response"},
          {"parts without text", R"({"choices":[{"message":{"content":[{"type":"image_url"}]}}]})",
           "", "DeepSeek returned an empty response"},
          {"null body", "null", "", "DeepSeek returned an empty response"},
          {"choices not a list", R"({"choices":{"message":{"content":"x"}}})", "",
           "the provider's reply could not be read"},
          {"message not an object", R"({"choices":[{"message":"x"}]})", "",
           "the provider's reply could not be read"},
          {"a list", R"([{"choices":[]}])", "", "the provider's reply could not be read"},
      });
}

// An empty 200 has its own message, while a failed status gives the trimmed body, or the status
// itself if there is none.
TEST_F(AdapterTest, ChatCompletionTransportOutcomes) {
  // GetAdapter returns a result that holds a pointer; one star takes the pointer out of the
  // result.
  const Adapter* kimi = *GetAdapter(ProviderID("kimi"));
  struct Row {
    const char* name;
    int status;
    std::string body;
    std::string error;
  } rows[] = {
      {"empty 200", 200, "", "the provider returned an empty response"},
      {"bare 404", 404, "", "request failed with status 404"},
      {"text body", 502, "  Bad Gateway \n", "Bad Gateway"},
  };
  for (const auto& row : rows) {
    // The reply has to be queued before Generate, which sends its request at once and waits for
    // the answer.
    Queue(row.status, row.body);
    auto text = kimi->Generate(AdapterGenerateRequest{"s", "u", "k", "kimi-k3", ""});
    ASSERT_FALSE(text) << row.name;
    EXPECT_EQ(text.error().message(), row.error) << row.name;
  }
  // A 200 that is not JSON fails with a sentence of ours, not the decoder's.
  Queue(200, "<html>maintenance</html>");
  auto text = kimi->Generate(AdapterGenerateRequest{"s", "u", "k", "kimi-k3", ""});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "the provider's reply could not be read");
  // The kind matters as much as the text: it marks a reply that arrived but could not be decoded.
  EXPECT_EQ(text.error().kind(), ErrorKind::Parse);
}

} // namespace
} // namespace rillo::providers

#include "provider_test_support.hpp"
#include "providers/anthropic.hpp"

#include <gtest/gtest.h>

namespace rillo::providers {
namespace {

using models::AdapterGenerateRequest;
using testing::AdapterTest;

TEST_F(AdapterTest, AnthropicReplies) {
  struct Row {
    const char* name;
    std::string body;
    std::string text; // the draft, or
    std::string error;
  } rows[] = {
      {"thinking then text",
       R"({"id":"msg_1","type":"message","role":"assistant","model":"m","content":[{"type":"thinking","thinking":"…","signature":"…"},{"type":"text","text":"Hi there."}],"stop_reason":"end_turn","usage":{"input_tokens":10,"output_tokens":25}})",
       "Hi there.", ""},
      {"text blocks joined as they are",
       R"({"content":[{"type":"tool_use","text":"no"},{"type":"text","text":"Hi"},{"type":"text","text":" there"}]})",
       "Hi there", ""},
      {"type compared exactly",
       R"({"content":[{"type":"Text","text":"no"},{"type":"text","text":"yes"}]})", "yes", ""},
      {"empty content", R"({"content":[]})", "", "Anthropic returned an empty response"},
      {"no content", R"({"type":"message"})", "", "Anthropic returned an empty response"},
      {"blank text", R"({"content":[{"type":"text","text":"\n  \n"}]})", "",
       "Anthropic returned an empty response"},
      {"thinking only", R"({"content":[{"type":"thinking","thinking":"hmm"}]})", "",
       "Anthropic returned an empty response"},
      {"content not a list", R"({"content":"Hi"})", "",
       "invalid JSON: content must be an array, not a string"},
      {"text not a string", R"({"content":[{"type":"text","text":7}]})", "",
       "invalid JSON: content[0].text must be a string, not a number"},
  };
  const Adapter* anthropic = *GetAdapter(models::ProviderID("anthropic"));
  for (const auto& row : rows) {
    Queue(200, row.body);
    auto text = anthropic->Generate(AdapterGenerateRequest{"s", "u", "k", "claude-sonnet-5-5", ""});
    if (row.error.empty()) {
      ASSERT_TRUE(text) << row.name << ": " << text.error().message();
      EXPECT_EQ(*text, row.text) << row.name;
    } else {
      ASSERT_FALSE(text) << row.name;
      EXPECT_EQ(text.error().message(), row.error) << row.name;
    }
  }
}

} // namespace
} // namespace rillo::providers

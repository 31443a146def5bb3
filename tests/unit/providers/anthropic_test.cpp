#include "provider_test_support.hpp"
#include "providers/anthropic.hpp"

#include <gtest/gtest.h>

namespace rillo::providers {
namespace {

using models::AdapterGenerateRequest;
using testing::AdapterTest;

TEST_F(AdapterTest, AnthropicReplies) {
  ExpectReplies(
      **GetAdapter(models::ProviderID("anthropic")),
      AdapterGenerateRequest{"s", "u", "k", "claude-sonnet-5-5", ""},
      {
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
           "the provider's reply could not be read"},
          {"text not a string", R"({"content":[{"type":"text","text":7}]})", "",
           "the provider's reply could not be read"},
      });
}

} // namespace
} // namespace rillo::providers

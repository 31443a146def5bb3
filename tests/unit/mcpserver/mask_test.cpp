/*
 * Checks that HideSecret replaces each echo of a key with a placeholder, also when the echo
 * differs in case, is percent-encoded or has invisible characters inside, and that other text
 * comes back unchanged.
 */
#include "mask.hpp"

#include <gtest/gtest.h>
#include <string>

namespace rillo::mcpserver {
namespace {

// Mixed case and hyphens give the case and encoding rows something to vary.
constexpr const char* kKey = "sk-Test-AbC123xyz";
constexpr const char* kHidden = "[API key hidden]";

TEST(HideSecret, HidesEveryEchoOfTheKey) {
  struct Case {
    const char* why;
    std::string text;
    std::string hidden;
  };
  const Case cases[] = {
      {"as sent", "Key sk-Test-AbC123xyz is wrong", "Key [API key hidden] is wrong"},
      {"twice, side by side", "sk-Test-AbC123xyzsk-Test-AbC123xyz.",
       "[API key hidden][API key hidden]."},
      {"lower case", "invalid key: sk-test-abc123xyz", "invalid key: [API key hidden]"},
      {"upper case", "KEY=SK-TEST-ABC123XYZ;", "KEY=[API key hidden];"},
      {"URL-encoded", "GET /v1?key=sk%2DTest%2DAbC123xyz&x=1", "GET /v1?key=[API key hidden]&x=1"},
      {"every byte encoded, in lower case", "%73%6b%2d%74%65%73%74%2d%61%62%63%31%32%33%78%79%7a",
       "[API key hidden]"},
      {"split by a zero-width space", "sk-Test\u200B-AbC123xyz!", "[API key hidden]!"},
      {"split by joiners, marks and a soft hyphen",
       "sk\u200D-Te\u2060st-Ab\u200EC1\u00AD23\uFEFFxyz", "[API key hidden]"},
      {"invisible characters around it stay", "\u200Bsk-Test-AbC123xyz\u200B",
       "\u200B[API key hidden]\u200B"},
      {"not the key", "sk-Test-AbC123xy and sk-Test-AbC12 3xyz",
       "sk-Test-AbC123xy and sk-Test-AbC12 3xyz"},
      {"a broken escape is text", "sk-Test-AbC123xy%z", "sk-Test-AbC123xy%z"},
      {"other text untouched", "Grüße, 日本語 🙂 %41", "Grüße, 日本語 🙂 %41"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HideSecret(c.text, kKey, kHidden), c.hidden) << c.why;
  }
}

} // namespace
} // namespace rillo::mcpserver

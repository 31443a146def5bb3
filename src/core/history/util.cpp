#include "history/util.hpp"

#include "platform/crypto.hpp"
#include "unicode/unicode.hpp"

namespace rillo::history {

std::string Snippet(std::string_view input) {
  if (unicode::CodePointCount(input) <= kSnippetLength) {
    return std::string(input);
  }
  std::string out(unicode::PrefixCodePoints(input, kSnippetLength));
  out += "…";
  return out;
}

Result<std::string> NewID() {
  auto bytes = platform::RandomBytes(6);
  if (!bytes) {
    return Fail("random source failed");
  }
  return platform::ToHex(*bytes);
}

} // namespace rillo::history

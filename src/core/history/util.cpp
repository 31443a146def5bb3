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
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(bytes->size() * 2);
  for (unsigned char b : *bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0F]);
  }
  return id;
}

} // namespace rillo::history

#include "history/util.hpp"

#include "unicode/unicode.hpp"

#include <array>
#include <openssl/rand.h>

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
  std::array<unsigned char, 6> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return Fail("random source failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0F]);
  }
  return id;
}

} // namespace rillo::history

#include "mask.hpp"

#include "unicode/unicode.hpp"

#include <algorithm>
#include <functional>
#include <vector>

namespace rillo::mcpserver {

namespace {

char lowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string HideSecret(std::string_view text, std::string_view secret, std::string_view hidden) {
  if (secret.empty()) {
    return std::string(text);
  }
  // The text as the secret would read in it: %XX decoded, invisible
  // characters left out, letters in lower case; each byte remembers the
  // bytes of the text it stands for.
  std::string seen;
  std::vector<std::size_t> from;
  std::vector<std::size_t> to;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '%' && i + 2 < text.size() && unicode::HexDigitValue(text[i + 1]) >= 0 &&
        unicode::HexDigitValue(text[i + 2]) >= 0) {
      seen.push_back(lowerASCII(static_cast<char>(unicode::HexDigitValue(text[i + 1]) * 16 +
                                                  unicode::HexDigitValue(text[i + 2]))));
      from.push_back(i);
      to.push_back(i + 3);
      i += 3;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = unicode::NextCodePoint(text, i);
    if (unicode::IsInvisible(c)) {
      continue;
    }
    for (std::size_t b = start; b < i; ++b) {
      seen.push_back(lowerASCII(text[b]));
      from.push_back(b);
      to.push_back(b + 1);
    }
  }
  std::string wanted(secret);
  std::transform(wanted.begin(), wanted.end(), wanted.begin(), lowerASCII);

  std::string out;
  std::size_t copied = 0;
  const std::boyer_moore_horspool_searcher searcher(wanted.begin(), wanted.end());
  for (auto at = seen.begin(); at != seen.end();) {
    const auto [first, last] = searcher(at, seen.end());
    if (first == seen.end()) {
      break;
    }
    const auto k = static_cast<std::size_t>(first - seen.begin());
    const std::size_t begin = from[k];
    const std::size_t end = to[k + wanted.size() - 1];
    out.append(text.substr(copied, begin - copied));
    out.append(hidden);
    copied = end;
    at = last;
  }
  out.append(text.substr(copied));
  return out;
}

} // namespace rillo::mcpserver

#include "unicode/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <utility>

namespace rillo::unicode {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point at `i` and advances `i`; an invalid byte yields kInvalid
// and advances by exactly one byte.
char32_t next(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto length = static_cast<int32_t>(s.size());
  auto offset = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(p, offset, length, c);
  if (c < 0) {
    i += 1;
    return kInvalid;
  }
  i = static_cast<std::size_t>(offset);
  return static_cast<char32_t>(c);
}

// Decodes the code point that ends just before `end`; returns its start in `start`.
char32_t previous(std::string_view s, std::size_t end, std::size_t& start) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto offset = static_cast<int32_t>(end);
  UChar32 c = 0;
  U8_PREV(p, 0, offset, c);
  if (c < 0) {
    start = end - 1;
    return kInvalid;
  }
  start = static_cast<std::size_t>(offset);
  return static_cast<char32_t>(c);
}

void append(std::string& out, char32_t c) {
  uint8_t buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool unused = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), unused);
  (void)unused;
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

template <class Map> std::string mapSimple(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = next(text, i);
    if (c == kInvalid) {
      out.push_back(text[start]);
    } else {
      append(out, static_cast<char32_t>(map(static_cast<UChar32>(c))));
    }
  }
  return out;
}

} // namespace

bool IsSpace(char32_t c) {
  switch (c) {
  case U'\t':
  case U'\n':
  case U'\v':
  case U'\f':
  case U'\r':
  case U' ':
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimLeft(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    if (!IsSpace(next(text, i))) {
      return text.substr(at);
    }
  }
  return {};
}

std::string_view TrimRight(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = 0;
    if (!IsSpace(previous(text, end, start))) {
      return text.substr(0, end);
    }
    end = start;
  }
  return {};
}

std::string_view Trim(std::string_view text) {
  return TrimRight(TrimLeft(text));
}

bool IsBlank(std::string_view text) {
  return Trim(text).empty();
}

std::size_t CodePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    next(text, i);
  }
  return count;
}

std::string_view PrefixCodePoints(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) {
    next(text, i);
  }
  return text.substr(0, i);
}

std::string ToLowerSimple(std::string_view text) {
  return mapSimple(text, [](UChar32 c) { return u_tolower(c); });
}

std::string FoldSimple(std::string_view text) {
  return mapSimple(text, [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); });
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a == b || FoldSimple(a) == FoldSimple(b);
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (next(text, i) == kInvalid) {
      return false;
    }
  }
  return true;
}

bool IsInvisible(char32_t c) {
  // Default_Ignorable_Code_Point (DerivedCoreProperties.txt), as a table:
  // ICU's property lookup would bring its data loader into the agent server.
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AD, 0x00AD},   {0x034F, 0x034F}, {0x061C, 0x061C},   {0x115F, 0x1160},
      {0x17B4, 0x17B5},   {0x180B, 0x180F}, {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x206F},   {0x3164, 0x3164}, {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
      {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0000, 0xE0FFF},
  };
  for (const auto& [first, last] : kRanges) {
    if (c >= first && c <= last) {
      return true;
    }
  }
  return false;
}

char32_t NextCodePoint(std::string_view text, std::size_t& i) {
  return next(text, i);
}

std::string ToNFC(std::string_view text) {
  if (!IsValidUtf8(text)) {
    return std::string(text);
  }
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) {
    return std::string(text);
  }
  std::u16string source;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c = static_cast<UChar32>(next(text, i));
    if (U_IS_BMP(c)) {
      source.push_back(static_cast<char16_t>(c));
    } else {
      source.push_back(static_cast<char16_t>(U16_LEAD(c)));
      source.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  const auto length = static_cast<int32_t>(source.size());
  if (unorm2_isNormalized(nfc, source.data(), length, &status) && U_SUCCESS(status)) {
    return std::string(text);
  }
  status = U_ZERO_ERROR;
  std::u16string normalized(source.size() * 3 + 4, u'\0');
  const int32_t written = unorm2_normalize(nfc, source.data(), length, normalized.data(),
                                           static_cast<int32_t>(normalized.size()), &status);
  if (U_FAILURE(status)) {
    return std::string(text);
  }
  std::string out;
  for (int32_t i = 0; i < written;) {
    UChar32 c = 0;
    U16_NEXT(normalized.data(), i, written, c);
    append(out, static_cast<char32_t>(c));
  }
  return out;
}

} // namespace rillo::unicode
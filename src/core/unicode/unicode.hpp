#pragma once
// Text rules shared by every module: which characters count as white space,
// how code points are counted, and simple case mapping and folding.
// Strings are UTF-8 bytes; invalid bytes are never dropped or replaced.

#include <cstddef>
#include <string>
#include <string_view>

namespace rillo::unicode {

// True for the white space that trimming removes: tab, line feed, vertical tab,
// form feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000–U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000 (not U+200B or U+FEFF).
bool IsSpace(char32_t c);

// The text without white space at either end.
std::string_view Trim(std::string_view text);
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);
// True when the text is empty after trimming.
bool IsBlank(std::string_view text);

// Number of code points, each byte that is not part of valid UTF-8 counting as one.
std::size_t CodePointCount(std::string_view text);

// The first `n` code points (counted as above).
std::string_view PrefixCodePoints(std::string_view text, std::size_t n);

// Lower case by the simple (one-to-one) Unicode mapping; invalid bytes kept as they are.
std::string ToLowerSimple(std::string_view text);

// Simple Unicode case folding, for comparisons that ignore letter case.
std::string FoldSimple(std::string_view text);
bool EqualFold(std::string_view a, std::string_view b);

// True when the text is valid UTF-8.
bool IsValidUtf8(std::string_view text);

// True for characters that show nothing of their own: zero-width spaces and
// joiners, direction marks, embeddings, overrides and isolates, the byte-order
// mark, the soft hyphen, variation selectors (Unicode's
// Default_Ignorable_Code_Point).
bool IsInvisible(char32_t c);

// The value of one hexadecimal digit in either case; -1 for any other
// character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The code point that starts at byte `i` of the text, with `i` moved past it;
// an invalid byte gives U+FFFFFFFF and moves `i` by one.
char32_t NextCodePoint(std::string_view text, std::size_t& i);

// The text in Normalization Form C, so that "é" typed as one character or as
// "e" and a combining accent compare equal; text that is not valid UTF-8 is
// returned as it is.
std::string ToNFC(std::string_view text);

// True for letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t c);

// How Quote writes what is not printable.
enum class QuoteForm {
  // As messages show a value: \n, \t, ..., \xNN for control characters and
  // invalid bytes, \uNNNN or \UNNNNNNNN for other non-printable characters.
  Message,
  // A valid JSON string: \n, \t, ... or \u00NN for control characters, \uNNNN
  // (surrogate pairs above U+FFFF) for others, U+FFFD for invalid bytes.
  JSON,
};

// The text in double quotes, with a backslash before " and \ and printable
// characters (non-ASCII letters included) as they are.
std::string Quote(std::string_view text, QuoteForm form = QuoteForm::Message);

} // namespace rillo::unicode

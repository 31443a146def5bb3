#include "unicode/unicode.hpp"

#include <gtest/gtest.h>

namespace rillo::unicode {
namespace {

TEST(Unicode, TrimRemovesExactlyTheWhiteSpaceSet) {
  const char* spaces[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",
                          "\u0085", "\u00A0", "\u1680", "\u2000", "\u2005", "\u200A",
                          "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  for (const char* space : spaces) {
    std::string text = std::string(space) + "x" + space;
    EXPECT_EQ(Trim(text), "x") << "U+" << std::hex << int(static_cast<unsigned char>(space[0]));
  }
  // Zero-width space and the byte-order mark are not white space.
  EXPECT_EQ(Trim("\u200Bx\u200B"), "\u200Bx\u200B");
  EXPECT_EQ(Trim("\uFEFFx"), "\uFEFFx");
}

TEST(Unicode, TrimKeepsInnerTextAndInvalidBytes) {
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim(" \xff "), "\xff");
  EXPECT_EQ(Trim("\xff\xfe"), "\xff\xfe");
  EXPECT_EQ(Trim(" \t\n"), "");
  EXPECT_TRUE(IsBlank("\u3000\u00A0"));
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
}

TEST(Unicode, CodePointsCountEachInvalidByteAsOne) {
  struct Row {
    std::string text;
    std::size_t count;
  } rows[] = {
      {"", 0},
      {"abc", 3},
      {"é", 1},
      {"😀😀", 2},
      {"\xff", 1},
      {"\xe2\x82", 2},      // a truncated three-byte sequence: two invalid bytes
      {"a\xed\xa0\x80", 4}, // an encoded surrogate is three invalid bytes
  };
  for (const auto& row : rows) {
    EXPECT_EQ(CodePointCount(row.text), row.count) << row.text;
  }
  EXPECT_EQ(PrefixCodePoints("é😀x", 2), "é😀");
  EXPECT_EQ(PrefixCodePoints("ab", 5), "ab");
}

TEST(Unicode, SimpleLowerCaseAndFolding) {
  EXPECT_EQ(ToLowerSimple("ÄBC"), "äbc");
  EXPECT_EQ(ToLowerSimple("\u212A"), "k");      // Kelvin sign
  EXPECT_EQ(ToLowerSimple("İ"), "i");           // simple mapping: one code point
  EXPECT_EQ(ToLowerSimple("A\xffZ"), "a\xffz"); // invalid bytes kept
  EXPECT_TRUE(EqualFold("Straße", "STRAßE"));
  EXPECT_TRUE(EqualFold("ActiveProvider", "activeprovider"));
  EXPECT_FALSE(EqualFold("ab", "abc"));
}

TEST(Unicode, InvisibleCharacters) {
  for (char32_t c : {U'\u00AD', U'\u200B', U'\u200D', U'\u200E', U'\u202E', U'\u2066', U'\u2069',
                     U'\uFEFF', U'\uFE0F', U'\u3164', U'\U000E0041'}) {
    EXPECT_TRUE(IsInvisible(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U' ', U'\u00A0', U'\u0301', U'\u0600', U'\u3000', U'😀'}) {
    EXPECT_FALSE(IsInvisible(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Unicode, NormalizationFormC) {
  EXPECT_EQ(ToNFC("Cafe\u0301"), "Café");
  EXPECT_EQ(ToNFC("Café"), "Café");
  EXPECT_EQ(ToNFC("\u1100\u1161"), "\uAC00"); // Hangul jamo compose
  EXPECT_EQ(ToNFC("Ångström\u030A"), "Ångström\u030A");
  EXPECT_EQ(ToNFC("A\u030A"), "\u00C5");
  EXPECT_EQ(ToNFC("x\xff\u0301"), "x\xff\u0301"); // invalid UTF-8: as it is
  EXPECT_EQ(ToNFC(""), "");
  std::size_t i = 0;
  EXPECT_EQ(NextCodePoint("é\xff", i), U'é');
  EXPECT_EQ(i, 2u);
  EXPECT_EQ(NextCodePoint("é\xff", i), static_cast<char32_t>(0xFFFFFFFF));
  EXPECT_EQ(i, 3u);
}

} // namespace
} // namespace rillo::unicode
#include "unicode/unicode.hpp"

#include <gtest/gtest.h>

namespace rillo::unicode {
namespace {

TEST(Quote, MessageFormEscapesLikeAValueInAMessage) {
  struct Row {
    std::string text;
    std::string quoted;
  } rows[] = {
      {"", R"("")"},
      {"email", R"("email")"},
      {" email", R"(" email")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"tab\there\nnl\r\a\b\f\v", R"("tab\there\nnl\r\a\b\f\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"Ünïcödé 😀 ✓", R"("Ünïcödé 😀 ✓")"},
      {"\u00a0\u2028\u200b", R"("\u00a0\u2028\u200b")"}, // spaces other than ' ' are escaped
      {"\U000E0001", R"("\U000e0001")"},                 // a non-printable format character
      {"a\xff\xfe", R"("a\xff\xfe")"},                   // invalid bytes one by one
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Quote(row.text), row.quoted) << row.quoted;
  }
}

TEST(Quote, JSONFormIsAlwaysValidJSON) {
  struct Row {
    std::string text;
    std::string quoted;
  } rows[] = {
      {R"(C:\Apps\x.exe)", R"("C:\\Apps\\x.exe")"},
      {"/home/zoë/bin/tessaly-rillo-mcp", R"("/home/zoë/bin/tessaly-rillo-mcp")"},
      {"a\nb\a\v\x1b", R"("a\nb\u0007\u000b\u001b")"},
      {"\u2028", R"("\u2028")"},
      {"\U000E0001", R"("\udb40\udc01")"},
      {"bad\xff", R"("bad\ufffd")"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Quote(row.text, QuoteForm::JSON), row.quoted) << row.quoted;
  }
}

} // namespace
} // namespace rillo::unicode

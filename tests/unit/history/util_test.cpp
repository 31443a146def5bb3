/*
 * Checks that Snippet cuts text after 500 characters and marks the cut with an ellipsis, and that
 * NewID gives a fresh id of twelve hex digits on each call.
 */
#include "history/util.hpp"

#include <gtest/gtest.h>
#include <set>

namespace rillo::history {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

TEST(HistorySnippet, ShortensToFiveHundredCodePoints) {
  struct Case {
    const char* why;
    std::string input;
    std::string stored;
  };
  // Length counts characters, not bytes: 600 two-byte letters are 1200 bytes, yet 500 letters
  // (1000 bytes) stay before the ellipsis.
  const Case cases[] = {
      {"exactly 500 stays whole", repeat("a", 500), repeat("a", 500)},
      {"501 is cut", repeat("a", 501), repeat("a", 500) + "…"},
      {"two-byte letters cut by characters", repeat("é", 600), repeat("é", 500) + "…"},
      {"four-byte emoji", repeat("😀", 501), repeat("😀", 500) + "…"},
      {"invalid bytes count one each", repeat("\xff", 501), repeat("\xff", 500) + "…"},
      {"nothing is trimmed", "\n\n  Hi  \n", "\n\n  Hi  \n"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Snippet(c.input), c.stored);
  }
}

TEST(HistoryID, TwelveLowerCaseHexDigitsEachTimeNew) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = NewID();
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 12u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
    seen.insert(*id);
  }
  // The set drops duplicates, so a size below 200 means that some id came twice.
  EXPECT_EQ(seen.size(), 200u);
}

} // namespace
} // namespace rillo::history

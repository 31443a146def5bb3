#include "history/store.hpp"

#include <gtest/gtest.h>
#include <string>

namespace rillo::history {
namespace {

TEST(MatchExpression, QuotesEachWordAndMakesTheLastAPrefix) {
  struct Case {
    const char* text;
    const char* expression;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {"* - ( ) : ^", ""},
      {"hello", "\"hello\"*"},
      {"  two\twords ", "\"two\" \"words\"*"},
      {"last -", "\"last\"*"},
      {"say \"hi\"", "\"say\" \"\"\"hi\"\"\"*"},
      {"NEAR(a b)", "\"NEAR(a\" \"b)\"*"},
      {"input_snippet:x", "\"input_snippet:x\"*"},
      {"-minus", "\"-minus\"*"},
      {"café", "\"café\"*"},
      {"—", "\"—\"*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MatchExpression(c.text), c.expression);
  }
}

// A query costs in proportion to its phrases, so a long or repetitive one is
// read only as far as the limits go.
TEST(MatchExpression, ReadsEachWordOnceWithinTheLimits) {
  std::string hellos;
  while (hellos.size() < 10000) {
    hellos += "hello ";
  }
  // The 500th character falls inside a word, which is read as a prefix.
  EXPECT_EQ(MatchExpression(hellos), "\"hello\" \"he\"*");
  std::string nears;
  for (int i = 0; i < 3000; ++i) {
    nears += "NEAR( ";
  }
  EXPECT_EQ(MatchExpression(nears), "\"NEAR(\" \"NE\"*");
  EXPECT_EQ(MatchExpression("Hello hello HELLO world hel"), "\"Hello\" \"world\" \"hel\"*");

  // 40 different words: the first 31, and the last as it is being typed.
  std::string many;
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    const std::string word = "w" + std::to_string(i);
    many += word + " ";
    if (i < 31) {
      expected += "\"" + word + "\" ";
    }
  }
  EXPECT_EQ(MatchExpression(many), expected + "\"w39\"*");

  // Only the first 500 characters (not bytes) are read.
  std::string longWord = "ä" + std::string(498, 'x') + " tail";
  EXPECT_EQ(MatchExpression(longWord), "\"ä" + std::string(498, 'x') + "\"*");
  EXPECT_EQ(MatchExpression(std::string(499, 'y') + " z"), "\"" + std::string(499, 'y') + "\"*");
}

} // namespace
} // namespace rillo::history

#include "history/store.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace rillo::history

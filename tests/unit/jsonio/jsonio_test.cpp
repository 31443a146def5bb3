/*
 * Runs JSON text and a small sample struct through the library in both directions. Writing goes
 * from Encode to Write, and reading goes through Parse and then Decode, joined by a local helper
 * that passes on the first error. One field list, the visitor template, names the keys and says
 * which of them may be left out. The tests pin the exact output, the key matching, the wording of
 * errors, the nesting limit and the integer range.
 */
#include "jsonio/jsonio.hpp"

#include <gtest/gtest.h>

namespace rillo::jsonio {
namespace {

struct Sample {
  std::string Name;
  bool Flag = false;
  std::int64_t Count = 0;
  std::optional<std::string> Note;
  std::map<std::string, std::string> Tags;
};

// Self may be Sample or const Sample, so one list can serve both a reader that fills the fields
// and a writer that only looks at them. The order of the calls is the order of the keys in the
// written object.
template <class Self, class Visit>
requires std::same_as<std::remove_const_t<Self>, Sample>
void VisitFields(Self& r, Visit&& visit) {
  visit("name", r.Name, Presence::Always);
  visit("flag", r.Flag, Presence::OmitEmpty);
  visit("count", r.Count, Presence::OmitEmpty);
  visit("note", r.Note, Presence::OmitEmpty);
  visit("tags", r.Tags, Presence::Always);
}

Result<Sample> read(std::string_view text) {
  auto json = Parse(text);
  if (!json) {
    return Fail(json.error());
  }
  Sample s;
  // Syntax and nesting errors have already returned above, so an error here is about a value's
  // type or range.
  if (auto ok = Decode(*json, s, ""); !ok) {
    return Fail(ok.error());
  }
  return s;
}

TEST(JsonWrite, IndentsFieldsInOrderSortsMapKeysAndEscapesMarkup) {
  // Count is 0 and Note is unset, and both are OmitEmpty, so neither key appears in the expected
  // text.
  Sample s{"<a> & b", true, 0, std::nullopt, {{"zeta", "1"}, {"Alpha", "2"}, {"beta", "3"}}};
  EXPECT_EQ(Write(Encode(s)), "{\n"
                              "  \"name\": \"\\u003ca\\u003e \\u0026 b\",\n"
                              "  \"flag\": true,\n"
                              "  \"tags\": {\n"
                              "    \"Alpha\": \"2\",\n"
                              "    \"beta\": \"3\",\n"
                              "    \"zeta\": \"1\"\n"
                              "  }\n"
                              "}");
  // Name and Tags are empty too, but Presence::Always keeps their keys.
  EXPECT_EQ(Write(Encode(Sample{}), Layout::Compact), "{\"name\":\"\",\"tags\":{}}");
}

TEST(JsonWrite, GivenEmptyOptionalIsWritten) {
  Sample s;
  // For an optional, OmitEmpty looks at whether a value is set, not at whether the string inside
  // is empty.
  s.Note = "";
  EXPECT_EQ(Write(Encode(s), Layout::Compact), "{\"name\":\"\",\"note\":\"\",\"tags\":{}}");
}

TEST(JsonWrite, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(Write(Encode(std::string("a\xff")), Layout::Compact), "\"a\xef\xbf\xbd\"");
}

TEST(JsonRead, KeysMatchWithoutCaseAndExactMatchWins) {
  auto s = read(R"({"NAME":"upper","Flag":true,"unknown":[1,2]})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Name, "upper");
  EXPECT_TRUE(s->Flag);

  // The exact key stands between the two others, so neither a first-match nor a last-match rule
  // would give "exact".
  s = read(R"({"NAME":"upper","name":"exact","Name":"title"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Name, "exact");
}

TEST(JsonRead, OptionalHasThreeStates) {
  // An absent key and a null both end as an unset optional, while an empty string counts as a
  // value.
  EXPECT_FALSE(read(R"({})")->Note.has_value());
  EXPECT_FALSE(read(R"({"note":null})")->Note.has_value());
  EXPECT_EQ(read(R"({"note":""})")->Note, std::optional<std::string>(""));
}

TEST(JsonRead, NullLeavesPlainFieldsAlone) {
  auto s = read(R"({"name":null,"flag":null,"count":null})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Name, "");
  EXPECT_FALSE(s->Flag);
}

// Keys inside a map are joined to the field name with a dot, as in tags.a, and a wrong type at the
// top is reported as "value".
TEST(JsonRead, WrongTypesAreParseErrorsNamingTheKey) {
  struct Row {
    const char* text;
    const char* message;
  } rows[] = {
      {R"({"flag":"yes"})", "invalid JSON: flag must be a boolean, not a string"},
      {R"({"name":1})", "invalid JSON: name must be a string, not a number"},
      {R"({"count":2.5})", "invalid JSON: count must be a whole number"},
      {R"({"count":"2"})", "invalid JSON: count must be a number, not a string"},
      {R"({"tags":{"a":1}})", "invalid JSON: tags.a must be a string, not a number"},
      {R"({"tags":[]})", "invalid JSON: tags must be an object, not an array"},
      {R"([1])", "invalid JSON: value must be an object, not an array"},
  };
  for (const auto& row : rows) {
    auto s = read(row.text);
    ASSERT_FALSE(s) << row.text;
    EXPECT_EQ(s.error().message(), row.message);
    EXPECT_TRUE(s.error().Is(ErrorKind::Parse));
  }
}

TEST(JsonRead, SyntaxErrorsAreParseErrors) {
  for (const char* text : {"", "{", "{\"name\": \"x\"", "{} x", "nul"}) {
    auto json = Parse(text);
    ASSERT_FALSE(json) << text;
    EXPECT_TRUE(json.error().message().starts_with("invalid JSON: ")) << json.error().message();
    EXPECT_EQ(json.error().message().find("json.exception"), std::string::npos);
  }
}

// Values nested past the limit are refused while parsing, before anything is
// built: a deep value would later be copied and freed by recursion.
TEST(JsonRead, NestingIsLimited) {
  // Builds depth openers, then the inside text, then depth closers. An empty closer leaves the
  // text unclosed.
  const auto nested = [](std::size_t depth, std::string_view open, std::string_view close,
                         std::string_view inside = "") {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
      text += open;
    }
    text += inside;
    for (std::size_t i = 0; i < depth; ++i) {
      text += close;
    }
    return text;
  };
  // Arrays and objects both count as levels. 256 repeats of an object holding an array make 512
  // levels and pass, while 257 make 514 and fail. An inner {} adds one level, so it fits inside
  // 511 arrays but not inside 512.
  struct Row {
    std::string text;
    bool accepted;
  } rows[] = {
      {nested(512, "[", "]"), true},
      {nested(256, "{\"a\":[", "]}"), true},
      {nested(511, "[", "]", "{}"), true},
      {nested(512, "[", "]", "\"[[{{\\\"[\""), true}, // brackets in strings do not count
      {nested(513, "[", "]"), false},
      {nested(512, "[", "]", "{}"), false},
      {nested(257, "{\"a\":[", "]}"), false},
      {nested(105000, "[", "]"), false},
      {nested(105000, "[", ""), false}, // never closed
  };
  for (const auto& row : rows) {
    auto json = Parse(row.text);
    // Some rows are over 100,000 characters long, so failure messages show just the start.
    const std::string head = row.text.substr(0, 40);
    if (row.accepted) {
      EXPECT_TRUE(json) << head << ": " << json.error().message();
      continue;
    }
    ASSERT_FALSE(json) << head;
    EXPECT_EQ(json.error().message(), "invalid JSON: nested deeper than 512 levels") << head;
    EXPECT_TRUE(json.error().Is(ErrorKind::Parse));
  }
}

TEST(JsonRead, IntegersOutsideTheRangeFail) {
  // The first number is the largest 64-bit signed value. One more must fail rather than wrap or be
  // rounded.
  EXPECT_EQ(read(R"({"count":9223372036854775807})")->Count, INT64_MAX);
  EXPECT_FALSE(read(R"({"count":9223372036854775808})"));
  EXPECT_EQ(read(R"({"count":-3})")->Count, -3);
}

} // namespace
} // namespace rillo::jsonio

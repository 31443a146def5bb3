// Our entry put into and taken out of other apps' JSON settings files, as
// text: every byte outside the entry stays, and files that cannot be read
// safely are refused with the reason.

#include "mcpinstall/edits.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace rillo::mcpinstall::edits {
namespace {

using ::testing::HasSubstr;
using Kind = Edited::Kind;

// Server path handed to Put and EntryIn. The expected texts in the table spell it out in full, so
// changing it here means changing those strings as well.
constexpr const char* kServer = "/opt/r/tessaly-rillo-mcp";

// Builds an object whose one member holds `depth` arrays inside each other: nested(2) gives {"a":
// [[]]}. The brackets balance, so the text is valid JSON at any depth and a refusal can only come
// from the nesting limit.
std::string nested(std::size_t depth) {
  return "{\"a\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
}

enum class Op { Put, Remove };

// One row of the table. `After` stays empty in Unchanged rows, where the test does not look at it.
struct Case {
  const char* Name;
  Shape What;
  Op Operation;
  std::string Before;
  Kind Expected;
  std::string After; // Changed: the whole new text; Refused: a part of the reason
};

// Where a list name occurs twice, the last one counts. The numbers test that values are copied,
// not reparsed: 18446744073709551617 is 2^64 + 1, too big for 64 bits, and 1E400 is beyond a
// double. A new entry takes on the file's own indentation, line ends or compactness, and its comma
// goes straight after the previous value, ahead of any comment. Columns count from 1: in {"a": 01}
// the 0 is column 7 and the unexpected 1 is column 8; for the trailing comma, column 24 is the
// closing bracket, not the comma at 23.
const Case kCases[] = {
    {"KeepsNumbersAsWritten", Shape::McpServers, Op::Put,
     R"({"n": 18446744073709551617, "z": -0, "f": 1.10, "e": 1E400, "mcpServers": {}})",
     Kind::Changed,
     R"({"n": 18446744073709551617, "z": -0, "f": 1.10, "e": 1E400, "mcpServers": {"tessaly-rillo": {"command": "/opt/r/tessaly-rillo-mcp"}}})"},
    {"EditsTheLastOfDuplicateLists", Shape::McpServers, Op::Put,
     "{\n  \"mcpServers\": {\"a\": {\"command\": \"a\"}},\n  \"mcpServers\": {\"b\": {\"command\": "
     "\"b\"}}\n}\n",
     Kind::Changed,
     "{\n  \"mcpServers\": {\"a\": {\"command\": \"a\"}},\n  \"mcpServers\": {\"b\": {\"command\": "
     "\"b\"}, \"tessaly-rillo\": {\"command\": \"/opt/r/tessaly-rillo-mcp\"}}\n}\n"},
    {"KeepsCommentsAndLineEnds", Shape::McpServers, Op::Put,
     "{\r\n  // servers\r\n  \"mcpServers\": {\r\n    \"a\": {\"command\": \"a\"} /* one */ // "
     "first\r\n  }\r\n}\r\n",
     Kind::Changed,
     "{\r\n  // servers\r\n  \"mcpServers\": {\r\n    \"a\": {\"command\": \"a\"}, /* one */ // "
     "first\r\n    \"tessaly-rillo\": {\r\n      \"command\": \"/opt/r/tessaly-rillo-mcp\"\r\n    "
     "}\r\n  }\r\n}\r\n"},
    {"FollowsTabs", Shape::VSCodeServers, Op::Put,
     "{\n\t\"servers\": {\n\t\t\"a\": {\n\t\t\t\"command\": \"a\"\n\t\t}\n\t}\n}", Kind::Changed,
     "{\n\t\"servers\": {\n\t\t\"a\": {\n\t\t\t\"command\": \"a\"\n\t\t},\n\t\t\"tessaly-rillo\": "
     "{\n\t\t\t\"type\": \"stdio\",\n\t\t\t\"command\": "
     "\"/opt/r/tessaly-rillo-mcp\"\n\t\t}\n\t}\n}"},
    {"AddsTheListWhereThereIsNone", Shape::McpServers, Op::Put, "{\n    \"theme\": \"dark\"\n}\n",
     Kind::Changed,
     "{\n    \"theme\": \"dark\",\n    \"mcpServers\": {\n        \"tessaly-rillo\": {\n           "
     " "
     "\"command\": \"/opt/r/tessaly-rillo-mcp\"\n        }\n    }\n}\n"},
    {"FillsAnEmptyObject", Shape::McpServers, Op::Put, "{}", Kind::Changed,
     "{\n  \"mcpServers\": {\n    \"tessaly-rillo\": {\n      \"command\": "
     "\"/opt/r/tessaly-rillo-mcp\"\n    }\n  }\n}"},
    {"KeepsAByteOrderMarkAndCompactText", Shape::McpServers, Op::Put,
     "\xEF\xBB\xBF{\"mcpServers\":{}}", Kind::Changed,
     "\xEF\xBB\xBF{\"mcpServers\":{\"tessaly-rillo\":{\"command\":\"/opt/r/tessaly-rillo-mcp\"}}}"},
    {"ReadsAnEscapedKeyAsOurs", Shape::McpServers, Op::Put,
     R"({"mcpServers": {"tessaly\u002drillo": {"command": "/old"}}})", Kind::Changed,
     R"({"mcpServers": {"tessaly\u002drillo": {"command": "/opt/r/tessaly-rillo-mcp"}}})"},
    {"LeavesNestedListsAndStringsAlone", Shape::McpServers, Op::Put,
     R"({"note": "}{\"[ // no comment", "projects": {"x": {"mcpServers": {}}}})", Kind::Changed,
     R"({"note": "}{\"[ // no comment", "projects": {"x": {"mcpServers": {}}}, "mcpServers": {"tessaly-rillo": {"command": "/opt/r/tessaly-rillo-mcp"}}})"},
    {"ReplacesAMultiLineEntryInPlace", Shape::McpServers, Op::Put,
     "{\n  \"mcpServers\": {\n    \"tessaly-rillo\": {\n      \"command\": \"/old\",\n      "
     "\"args\": [\"x\"]\n    },\n    \"z\": {}\n  }\n}",
     Kind::Changed,
     "{\n  \"mcpServers\": {\n    \"tessaly-rillo\": {\n      \"command\": "
     "\"/opt/r/tessaly-rillo-mcp\"\n    },\n    \"z\": {}\n  }\n}"},
    {"LeavesARightEntryWithEmptyArgs", Shape::VSCodeServers, Op::Put,
     "{\"servers\": {\"tessaly-rillo\": {\"args\": [ /* none */ ], \"type\": \"stdio\", "
     "\"command\": \"/opt/r/tessaly-rillo-mcp\"}}}",
     Kind::Unchanged, ""},
    {"RefusesDeepNesting", Shape::McpServers, Op::Put, nested(75000), Kind::Refused,
     "it nests arrays and objects more than 512 levels deep"},
    {"RefusesATrailingComma", Shape::McpServers, Op::Put, "{\"mcpServers\": {\"a\": 1,}}",
     Kind::Refused, "it is not valid JSON (a comma before a closing bracket at line 1, column 24)"},
    {"RefusesACommentThatDoesNotEnd", Shape::McpServers, Op::Put, "{\"mcpServers\": {} /* x",
     Kind::Refused, "a comment that does not end"},
    {"RefusesALeadingZero", Shape::McpServers, Op::Put, "{\"a\": 01}", Kind::Refused,
     "it is not valid JSON (an unexpected character at line 1, column 8)"},
    {"RefusesMoreAfterTheValue", Shape::McpServers, Op::Put, "{} {}", Kind::Refused,
     "more text after the value"},
    {"RefusesAControlCharacterInAString", Shape::McpServers, Op::Put, "{\"a\": \"x\ty\"}",
     Kind::Refused, "a control character in a string"},
    {"RefusesAListThatIsNotAnObject", Shape::McpServers, Op::Put,
     "{\"mcpServers\": {}, \"mcpServers\": null}", Kind::Refused,
     "its \"mcpServers\" is not an object"},
    {"RefusesATopLevelArray", Shape::McpServers, Op::Put, "[{\"mcpServers\": {}}]", Kind::Refused,
     "it does not hold a JSON object"},
    {"RefusesOurKeyTwice", Shape::McpServers, Op::Remove,
     R"({"mcpServers": {"tessaly-rillo": {"command": "a"}, "tessaly-rillo": {"command": "b"}}})",
     Kind::Refused, "lists \"tessaly-rillo\" more than once"},
    {"RemovesTheMiddleMember", Shape::McpServers, Op::Remove,
     "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"tessaly-rillo\": {\"command\": \"x\"},\n    "
     "\"b\": -0.0e+0\n  }\n}",
     Kind::Changed, "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"b\": -0.0e+0\n  }\n}"},
    {"RemovesTheLastMemberKeepingComments", Shape::McpServers, Op::Remove,
     "{\n  \"mcpServers\": {\n    \"a\": 1, // A\n    \"tessaly-rillo\": {\n      \"command\": "
     "\"x\"\n    }\n  }\n}",
     Kind::Changed, "{\n  \"mcpServers\": {\n    \"a\": 1 // A\n  }\n}"},
    {"RemovesTheOnlyMember", Shape::McpServers, Op::Remove,
     R"({"mcpServers": {"tessaly-rillo": {"command": "x"}}, "n": 1.10})", Kind::Changed,
     R"({"mcpServers": {}, "n": 1.10})"},
    {"RemovesTheFirstOfCompactMembers", Shape::McpServers, Op::Remove,
     R"({"mcpServers":{"tessaly-rillo":{"command":"x"},"a":{"command":"a"}}})", Kind::Changed,
     R"({"mcpServers":{"a":{"command":"a"}}})"},
    {"RemovesAnEntryBesideABlockComment", Shape::McpServers, Op::Remove,
     "{\"mcpServers\": { /* ours */ \"tessaly-rillo\": {} }}", Kind::Changed,
     "{\"mcpServers\": { /* ours */ }}"},
    {"RemovesFromTheListClientsRead", Shape::McpServers, Op::Remove,
     R"({"mcpServers": {"tessaly-rillo": {}}, "mcpServers": {"a": 1}})", Kind::Unchanged, ""},
};

// Holds no state of its own; it only carries the row as the test's parameter.
class EditsJsonTest : public ::testing::TestWithParam<Case> {};

// Runs one row through Put or Remove, then checks the part of the result that its kind gives
// meaning to.
TEST_P(EditsJsonTest, EditsInPlaceOrRefuses) {
  const Case& c = GetParam();
  // Remove takes no server path, because our entry is found by its key alone: the rows remove
  // entries whose command is "x" and even an empty object.
  Edited edited =
      c.Operation == Op::Put ? Put(c.Before, c.What, kServer) : Remove(c.Before, c.What);
  // The kind is asserted first, since it decides whether Text or Reason is worth checking. A wrong
  // kind stops the row and prints the reason.
  ASSERT_EQ(edited.What, c.Expected) << edited.Reason;
  if (c.Expected == Kind::Changed) {
    // The whole text is compared, so one changed space, line end, number or comment outside the
    // entry fails the row.
    EXPECT_EQ(edited.Text, c.After);
    // Reading the new text back checks that the writer and EntryIn agree on which list counts and
    // what our entry looks like: Right after Put, Absent after Remove.
    EXPECT_EQ(EntryIn(edited.Text, c.What, kServer).Entry,
              c.Operation == Op::Put ? EntryState::Right : EntryState::Absent);
  } else if (c.Expected == Kind::Refused) {
    // Only a part of the reason is required, so the wording around it may change without touching
    // the table.
    EXPECT_THAT(edited.Reason, HasSubstr(c.After));
  }
}

// The rows' names become the test names. GoogleTest needs them unique and made of letters and
// digits, so keep to that when adding a row.
INSTANTIATE_TEST_SUITE_P(Files, EditsJsonTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.Name); });

// Adding to a list that has servers and then removing gives back the very file.
TEST(EditsJsonRoundTrip, RemovingWhatWasAddedRestoresTheFile) {
  // In each file the list that gets edited already has a member. That is needed for an exact round
  // trip: removing the only member leaves an empty list behind, as RemovesTheOnlyMember shows, so
  // a file that had no list would not come back the same.
  const std::string files[] = {
      "{\r\n  \"mcpServers\": {\r\n    \"a\": {\"command\": \"a\"} // first\r\n  }\r\n}\r\n",
      "{\n\t\"mcpServers\": {\n\t\t\"a\": {\n\t\t\t\"command\": \"a\"\n\t\t}\n\t}\n}",
      R"({"mcpServers": {"a": 1}, "mcpServers": {"b": 18446744073709551617}})",
      R"({"x":[1,2,{"y":null}],"mcpServers":{"a":{"args":["-y"]}}})",
  };
  for (const auto& before : files) {
    Edited added = Put(before, Shape::McpServers, kServer);
    ASSERT_EQ(added.What, Kind::Changed) << before;
    // Works on the text Put returned, so the comma Put added after the earlier last member has to
    // go together with the entry.
    Edited removed = Remove(added.Text, Shape::McpServers);
    ASSERT_EQ(removed.What, Kind::Changed) << added.Text;
    EXPECT_EQ(removed.Text, before);
  }
}

// EntryIn must look at the same list as Put and Remove, the last one of that name; otherwise the
// state shown would not match what an edit changes.
TEST(EditsJsonState, ReadsTheListClientsRead) {
  // Our entry is in the first list only. The second, empty list wins, so the entry counts as
  // Absent.
  const std::string first =
      R"({"mcpServers": {"tessaly-rillo": {"command": "/x"}}, "mcpServers": {}})";
  EXPECT_EQ(EntryIn(first, Shape::McpServers, kServer).Entry, EntryState::Absent);
  const std::string last =
      R"({"mcpServers": {}, "mcpServers": {"tessaly-rillo": {"command": "/x"}}})";
  // The entry is found this time, but its command is "/x" and not kServer, so it is Other rather
  // than Right.
  EXPECT_EQ(EntryIn(last, Shape::McpServers, kServer).Entry, EntryState::Other);
  // 100000 levels is far past the limit of 512. Reading the state must report this as Unreadable
  // with a reason, where a parser that called itself once per level could run out of stack.
  auto deep = EntryIn(nested(100000), Shape::McpServers, kServer);
  EXPECT_EQ(deep.Entry, EntryState::Unreadable);
  EXPECT_THAT(deep.Problem, HasSubstr("512 levels deep"));
}

TEST(EditsJsonSnippet, IsTheEntryToPaste) {
  // The path is /a "b"\c before escaping. In the JSON each quote gets a backslash and the
  // backslash is doubled, giving /a \"b\"\\c; the C++ literal then escapes all of that once more.
  // The snippet ends without a newline.
  EXPECT_EQ(Snippet(Shape::VSCodeServers, "/a \"b\"\\c"),
            "{\n  \"servers\": {\n    \"tessaly-rillo\": {\n      \"type\": \"stdio\",\n      "
            "\"command\": \"/a \\\"b\\\"\\\\c\"\n    }\n  }\n}");
}

} // namespace
} // namespace rillo::mcpinstall::edits

/*
 * Checks that one description of an argument struct serves both directions: InputSchema turns it
 * into the JSON schema, and DecodeArgs uses it to fill the struct or refuse the input. The sample
 * struct and its VisitArgs stand in for a real tool's arguments, and NoArgs covers a tool that
 * takes none.
 */
#include "args.hpp"

#include <gtest/gtest.h>

namespace rillo::mcpserver {

// A plain field is required and a std::optional one is not; the schema's "required" list follows
// from these types.
struct sampleArgs {
  std::string Name;
  std::optional<std::string> Note;
  std::optional<bool> Flag;
};
// Self may be const or not, so one description works for reading and for filling. The constraint
// keeps this overload to sampleArgs.
template <class Self, class Visit>
requires std::same_as<std::remove_const_t<Self>, sampleArgs>
void VisitArgs(Self& a, Visit&& visit) {
  // The order of these calls shows up in the schema's properties and in the "Accepted arguments"
  // list.
  visit("name", a.Name, "The name");
  visit("note", a.Note, "A note");
  visit("flag", a.Flag, "A flag");
}

namespace {

TEST(Args, SchemaComesFromTheDescription) {
  EXPECT_EQ(jsonio::Write(InputSchema<sampleArgs>(), jsonio::Layout::Compact),
            R"({"type":"object","properties":{"name":{"type":"string","description":"The name"},)"
            R"("note":{"type":"string","description":"A note"},)"
            R"("flag":{"type":"boolean","description":"A flag"}},)"
            R"("required":["name"],"additionalProperties":false})");
  // Without required fields the "required" key is left out, not written as an empty list.
  EXPECT_EQ(jsonio::Write(InputSchema<NoArgs>(), jsonio::Layout::Compact),
            R"({"type":"object","properties":{},"additionalProperties":false})");
}

TEST(Args, DecodesDeclaredKeysExactly) {
  auto args = DecodeArgs<sampleArgs>(Json::parse(R"({"name":"a","flag":false})"));
  ASSERT_TRUE(args) << args.error().message();
  EXPECT_EQ(args->Name, "a");
  EXPECT_FALSE(args->Note.has_value());
  // An empty optional does not equal false, so this also proves that the flag was set.
  EXPECT_EQ(args->Flag, false);
}

TEST(Args, RefusalsNameTheKey) {
  struct Row {
    const char* arguments;
    const char* message;
  } rows[] = {
      {R"({})", R"(Missing required argument "name".)"},
      {R"({"note":"x"})", R"(Missing required argument "name".)"},
      {R"({"name":1})", R"(Argument "name" must be a string, not a number.)"},
      {R"({"name":"a","flag":"true"})", R"(Argument "flag" must be a boolean, not a string.)"},
      {R"({"name":"a","note":null})", R"(Argument "note" must be a string, not null.)"},
      {R"({"name":["a"]})", R"(Argument "name" must be a string, not an array.)"},
      {R"({"name":"a","Name":"b"})",
       R"(Unknown argument "Name". Accepted arguments: name, note, flag.)"},
      {R"({"nam\ne":"a"})", R"(Unknown argument "nam\ne". Accepted arguments: name, note, flag.)"},
  };
  // Null does not count as absent, even for an optional field, and keys are matched by case. A
  // newline in a key is shown escaped, keeping the message on one line.
  for (const auto& row : rows) {
    auto args = DecodeArgs<sampleArgs>(Json::parse(row.arguments));
    ASSERT_FALSE(args) << row.arguments;
    EXPECT_EQ(args.error().message(), row.message);
    EXPECT_EQ(args.error().kind(), ErrorKind::InvalidArgument);
  }
  auto none = DecodeArgs<NoArgs>(Json::parse(R"({"x":1})"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), R"(Unknown argument "x". This tool takes no arguments.)");
}

} // namespace
} // namespace rillo::mcpserver

/*
 * Checks how ParseOptions turns a list of arguments into options or into an error that names the
 * offending argument. The lists hold no program name. Options with a value take it from the next
 * argument or after an equals sign, and some options are valid only together with another.
 */
#include "app/options.hpp"

#include <gtest/gtest.h>

namespace rillo::app {
namespace {

TEST(Options, NoArgumentsMeansNormalUse) {
  auto options = ParseOptions({});
  ASSERT_TRUE(options);
  EXPECT_FALSE(options->Help || options->Automation || options->TestEvents || options->Debug);
  EXPECT_FALSE(options->DataDir || !options->TestOpenFiles.empty() || options->TestSaveFile ||
               options->Target);
  EXPECT_FALSE(options->DraftClipboard);
}

TEST(Options, ReadsEveryOptionInBothValueForms) {
  // Mixes both value forms in one line. The space in "/x y.md" is part of the value, since
  // arguments arrive already split.
  auto options = ParseOptions({"--automation", "--data-dir", "/tmp/d", "--test-open-file=/x y.md",
                               "--test-events", "--debug", "--test-save-file", "/out.md"});
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_TRUE(options->Automation);
  EXPECT_TRUE(options->TestEvents);
  EXPECT_TRUE(options->Debug);
  EXPECT_EQ(options->DataDir, "/tmp/d");
  EXPECT_EQ(options->TestOpenFiles, std::vector<std::string>{"/x y.md"});
  EXPECT_EQ(options->TestSaveFile, "/out.md");
  // Repeated, it answers a dialog for several files with each path in turn
  auto several = ParseOptions({"--test-open-file", "/a.mbox", "--test-open-file=/b c.txt"});
  ASSERT_TRUE(several) << several.error().message();
  EXPECT_EQ(several->TestOpenFiles, (std::vector<std::string>{"/a.mbox", "/b c.txt"}));
  EXPECT_TRUE(ParseOptions({"-h"})->Help);
  EXPECT_TRUE(ParseOptions({"--version"})->Version);
  auto draft = ParseOptions({"--target=thread-reply", "--draft-clipboard"});
  ASSERT_TRUE(draft) << draft.error().message();
  EXPECT_TRUE(draft->DraftClipboard);
  EXPECT_EQ(draft->Target, "thread-reply");
  EXPECT_TRUE(ParseOptions({"--gapplication-service"})->Service);
}

TEST(Options, BadCommandLinesNameTheProblem) {
  // One command line and the exact message it must give.
  struct Case {
    std::vector<std::string> Args;
    std::string Message;
  };
  // An empty value counts as a missing one in both forms. "email" is a known target, so that line
  // fails only for want of --draft-clipboard; "fax" has the flag and fails on its value.
  const Case cases[] = {
      {{"--frobnicate"}, "unknown option: --frobnicate"},
      {{"--data-dir"}, "option --data-dir needs a value"},
      {{"--data-dir="}, "option --data-dir needs a value"},
      {{"--test-open-file", ""}, "option --test-open-file needs a value"},
      {{"--automation=yes"}, "option --automation takes no value"},
      {{"notes.md"}, "unexpected argument: notes.md"},
      {{"-"}, "unexpected argument: -"},
      {{""}, "unexpected argument: "},
      {{"--target", "email"}, "option --target needs --draft-clipboard"},
      {{"--draft-clipboard", "--target", "fax"}, "unknown target type: fax"},
      {{"--draft-clipboard", "--target"}, "option --target needs a value"},
  };
  for (const auto& c : cases) {
    auto options = ParseOptions(c.Args);
    // Stops the test on an unexpected success, since the next lines read the error.
    ASSERT_FALSE(options) << c.Message;
    EXPECT_EQ(options.error().message(), c.Message);
    EXPECT_EQ(options.error().kind(), ErrorKind::InvalidArgument);
  }
}

TEST(Options, UsageNamesTheTestOptions) {
  // Looks for the option names only, so the help text around them can change freely.
  std::string usage = Usage();
  for (const char* name :
       {"--help", "--data-dir", "--automation", "--test-open-file", "--test-events", "--debug"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
}

} // namespace
} // namespace rillo::app

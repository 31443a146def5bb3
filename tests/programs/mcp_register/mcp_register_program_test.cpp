/*
 * Runs the MCP server program as a separate process and checks its registration options by exit
 * code, output and the files left behind. The fixture makes a temporary home and bin folder for
 * each test and hands them over through environment variables, so that the settings under test are
 * the ones the test wrote. One test follows a registration from listing to removal; the other
 * covers a settings file that is refused and arguments that are wrong.
 */
#include "run_program.hpp"
#include "temp_dir.hpp"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using rillo::testing::ReadText;
using rillo::testing::RunProgram;
using rillo::testing::WriteText;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const std::string kServer = MCP_SERVER_PATH;

class McpRegisterProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    home_ = temp_ / "home";
    bin_ = temp_ / "bin";
    fs::create_directories(home_);
    fs::create_directories(bin_);
  }

  rillo::testing::ProgramRun run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kServer};
    argv.insert(argv.end(), args.begin(), args.end());
    // PATH names only the test's bin folder, so the claude command to be found there is the script
    // a test writes.
    return RunProgram(argv, {{"HOME", home_},
                             {"XDG_CONFIG_HOME", home_ + "/.config"},
                             {"CODEX_HOME", home_ + "/.codex"},
                             {"PATH", bin_}});
  }

  rillo::testing::TempDir temp_;
  std::string home_;
  std::string bin_;
};

TEST_F(McpRegisterProgramTest, RegistersListsAndUnregisters) {
  // The registered command is the resolved path, so a link in the build path would otherwise break
  // the comparisons.
  const std::string server = fs::canonical(kServer).string();
  const std::string cursor = home_ + "/.cursor/mcp.json";
  // Another server is already listed, to show that registering keeps it and that unregistering
  // brings back this exact text.
  const std::string before = R"({"mcpServers":{"github":{"command":"npx"}}})";
  WriteText(cursor, before);
  // Claude Code's own command, standing in: it records how it was called.
  const std::string calls = temp_ / "claude-calls.txt";
  // Each argument goes on its own line, so the check below also sees where one argument ends and
  // the next begins.
  WriteText(bin_ + "/claude",
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + calls + "'; done\n");
  fs::permissions(bin_ + "/claude", fs::perms::owner_all);

  auto listed = run({"--clients"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_THAT(listed.out, HasSubstr("cursor          Cursor          not registered  " + cursor));
  EXPECT_THAT(listed.out, HasSubstr("claude-code     Claude Code     not registered"));
  EXPECT_THAT(listed.out, HasSubstr("windsurf        Windsurf        not found\n"));

  auto added = run({"--register", "cursor"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  EXPECT_THAT(added.out, HasSubstr("Added Tessaly Rillo to Cursor"));
  EXPECT_EQ(ReadText(cursor),
            R"({"mcpServers":{"github":{"command":"npx"},"tessaly-rillo":{"command":")" + server +
                R"("}}})");
  EXPECT_EQ(ReadText(cursor + ".tessaly-rillo.bak"), before);

  // Registering twice counts as success and says so, rather than failing or adding a second entry.
  auto again = run({"--register", "cursor"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("already registered"));

  auto claude = run({"--register", "claude-code"});
  ASSERT_EQ(claude.exitCode, 0) << claude.err;
  EXPECT_EQ(ReadText(calls), "mcp\nadd\n--scope\nuser\ntessaly-rillo\n--\n" + server + "\n");

  listed = run({"--clients"});
  EXPECT_THAT(listed.out, HasSubstr("cursor          Cursor          registered  " + cursor));

  auto removed = run({"--unregister", "cursor"});
  ASSERT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(ReadText(cursor), before);
}

TEST_F(McpRegisterProgramTest, RefusesWithTheSnippetAndBadInputWithUsage) {
  const std::string vscode = home_ + "/.config/Code/User/mcp.json";
  // Nested deeper than any settings file: reading it must neither crash nor change it.
  const std::string deep =
      "{\"servers\": {\"a\": " + std::string(75000, '[') + std::string(75000, ']') + "}}\n";
  WriteText(vscode, deep);
  auto refused = run({"--register", "vscode"});
  // Exit code 1 means a valid request that could not be carried out; the usage errors below give
  // 2.
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("it nests arrays and objects more than 512 levels deep"));
  // The refusal prints the entry itself, with the server's path filled in, so that the user can
  // add it by hand.
  EXPECT_THAT(refused.err, HasSubstr("\"servers\": {\n    \"tessaly-rillo\": {\n      \"type\": "
                                     "\"stdio\",\n      \"command\": \"" +
                                     fs::canonical(kServer).string() + "\""));
  EXPECT_EQ(ReadText(vscode), deep);

  auto unknown = run({"--register", "notepad"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_THAT(unknown.err, HasSubstr("unknown agent app \"notepad\""));
  // Here the option is known but its value is missing, which brings up the usage text instead of
  // an unknown app message.
  auto usage = run({"--register"});
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_THAT(usage.err, HasSubstr("usage: tessaly-rillo-mcp --clients"));
}

} // namespace

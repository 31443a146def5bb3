/*
 * Registers and unregisters a server program with several client applications, inside a temporary
 * home folder. With no client command on the search path, Register and Unregister edit the
 * client's own config file, and a table of before and after texts pins the result. When a fake
 * command is placed there, the tests check instead which arguments it was given. A refused edit
 * comes back as a successful outcome marked Refused, whereas an unknown or missing client or a
 * failing command comes back as an error. The last test lists the clients with their states.
 */
#include "mcpinstall/clients.hpp"
#include "temp_dir.hpp"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace rillo::mcpinstall {
namespace {

using ::testing::HasSubstr;

// The same path is spelled out in the expected files and argument lists below, so a change here
// must be made there too.
constexpr const char* kServer = "/opt/rillo/bin/tessaly-rillo-mcp";

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// folder, an empty home and an empty search path. Tests then add the folders, files or commands
// that make a client look installed.
class ClientsTest : public ::testing::Test {
protected:
  void SetUp() override {
    places_.Home = temp_ / "home";
    // The config folders are only named here, not created, so that at the start no client has left
    // a trace in the home folder.
    places_.ConfigHome = places_.Home + "/.config";
    places_.CodexHome = places_.Home + "/.codex";
    places_.SearchPath = temp_ / "bin";
    fs::create_directories(places_.Home);
    fs::create_directories(places_.SearchPath);
  }

  std::string home(const std::string& relative) const { return places_.Home + "/" + relative; }

  // A command on the search path that appends its arguments, one per line and
  // then "--end--", to calls.txt, and exits with `status`.
  std::string fakeCommand(const std::string& name, int status = 0) {
    std::string calls = temp_ / "calls.txt";
    // Quoting "$@" keeps an argument with spaces on one line. The script appends, so several calls
    // pile up in the same file in the order they were made. With a non-zero status it also prints
    // a message to standard error before it exits.
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + calls +
                         "'; done\necho --end-- >> '" + calls + "'\n" +
                         (status == 0 ? "" : "echo 'it went wrong' >&2\n") + "exit " +
                         std::to_string(status) + "\n";
    std::string path = places_.SearchPath + "/" + name;
    testing::WriteText(path, script);
    // The script is started by name from the search path, so it needs the execute permission that
    // owner_all includes.
    fs::permissions(path, fs::perms::owner_all);
    return calls;
  }

  testing::TempDir temp_;
  Places places_;
};

enum class Op { Register, Unregister };

// One edit of one config file. After is null both for Refused and for AlreadyRight, the two
// results in which the file must stay untouched.
struct FileCase {
  // Becomes part of the test's name, so GoogleTest needs it to be unique and made of ASCII letters
  // and digits.
  const char* Name;
  const char* Client;
  const char* File; // under HOME
  std::string Before;
  Op Operation;
  Change Expected;
  const char* After; // the exact file afterwards; null: as before
};

// "a.a.….a", a key of `parts` parts.
std::string dottedKey(std::size_t parts) {
  // The first part is already in place, so the loop starts at 1: three parts give "a.a.a". Zero
  // also gives "a".
  std::string key = "a";
  for (std::size_t i = 1; i < parts; ++i) {
    key += ".a";
  }
  return key;
}

// JSON edits keep the key order and the layout around them: compact text stays compact and
// indented text stays indented. A replaced JSON entry keeps its position, but a replaced TOML
// table is removed together with its sub-tables, such as env, and written again at the end of the
// file. A TOML file without a final newline gets one, plus a blank line, before the new table. The
// rows with 75,000 levels must end in a refusal instead of exhausting the stack.
const FileCase kFileCases[] = {
    {"KeepsOtherServersAndUnknownKeysInOrder", "cursor", ".cursor/mcp.json",
     R"({"other":{"x":[1,2]},"mcpServers":{"github":{"command":"npx","args":["-y","gh"]}},"zeta":true})",
     Op::Register, Change::Added,
     R"({"other":{"x":[1,2]},"mcpServers":{"github":{"command":"npx","args":["-y","gh"]},"tessaly-rillo":{"command":"/opt/rillo/bin/tessaly-rillo-mcp"}},"zeta":true})"},
    {"FillsAnEmptyFile", "claude-desktop", ".config/Claude/claude_desktop_config.json", "",
     Op::Register, Change::Added,
     "{\n  \"mcpServers\": {\n    \"tessaly-rillo\": {\n      \"command\": "
     "\"/opt/rillo/bin/tessaly-rillo-mcp\"\n    }\n  }\n}\n"},
    {"RefusesATrailingComma", "windsurf", ".codeium/windsurf/mcp_config.json",
     "{\"mcpServers\": {\"a\": {\"command\": \"a\"},}}\n", Op::Register, Change::Refused, nullptr},
    {"KeepsComments", "vscode", ".config/Code/User/mcp.json",
     "{\n  // mine\n  \"servers\": {}\n}\n", Op::Register, Change::Added,
     "{\n  // mine\n  \"servers\": {\n    \"tessaly-rillo\": {\n      \"type\": \"stdio\",\n      "
     "\"command\": \"/opt/rillo/bin/tessaly-rillo-mcp\"\n    }\n  }\n}\n"},
    {"WritesVSCodeShape", "vscode", ".config/Code/User/mcp.json", R"({"inputs":[],"servers":{}})",
     Op::Register, Change::Added,
     R"({"inputs":[],"servers":{"tessaly-rillo":{"type":"stdio","command":"/opt/rillo/bin/tessaly-rillo-mcp"}}})"},
    {"LeavesARightEntryAlone", "gemini", ".gemini/settings.json",
     R"({"theme":"Dracula","mcpServers":{"tessaly-rillo":{"command":"/opt/rillo/bin/tessaly-rillo-mcp"}}})",
     Op::Register, Change::AlreadyRight, nullptr},
    {"ReplacesAnEntryForAnotherProgramInPlace", "claude-code", ".claude.json",
     R"({"numStartups":3,"mcpServers":{"tessaly-rillo":{"type":"stdio","command":"/old/tessaly-rillo-mcp","args":[]},"z":{"command":"z"}}})",
     Op::Register, Change::Replaced,
     R"({"numStartups":3,"mcpServers":{"tessaly-rillo":{"command":"/opt/rillo/bin/tessaly-rillo-mcp"},"z":{"command":"z"}}})"},
    {"RemovesOnlyOurEntry", "gemini", ".gemini/settings.json",
     R"({"mcpServers":{"a":{"command":"a"},"tessaly-rillo":{"command":"x"}},"theme":"Default"})",
     Op::Unregister, Change::Removed, R"({"mcpServers":{"a":{"command":"a"}},"theme":"Default"})"},
    {"RefusesAFileNestedTooDeep", "cursor", ".cursor/mcp.json",
     "{\"mcpServers\": {\"a\": " + std::string(75000, '[') + std::string(75000, ']') + "}}",
     Op::Register, Change::Refused, nullptr},
    {"RefusesAFileThatIsNotAnObject", "cursor", ".cursor/mcp.json", "[1, 2]\n", Op::Register,
     Change::Refused, nullptr},
    {"AppendsATomlTableKeepingComments", "codex", ".codex/config.toml",
     "# my settings\nmodel = \"o4\" # fast\n\n[mcp_servers.docs]\ncommand = \"npx\"\nargs = "
     "[\"-y\", \"docs\"]",
     Op::Register, Change::Added,
     "# my settings\nmodel = \"o4\" # fast\n\n[mcp_servers.docs]\ncommand = \"npx\"\nargs = "
     "[\"-y\", \"docs\"]\n\n[mcp_servers.tessaly-rillo]\ncommand = "
     "\"/opt/rillo/bin/tessaly-rillo-mcp\"\n"},
    {"ReplacesATomlEntryAndItsSubTables", "codex", ".codex/config.toml",
     "[mcp_servers.\"tessaly-rillo\"]\ncommand = \"/old\"\n\n[mcp_servers.tessaly-rillo.env]\n"
     "A = \"1\"\n\n[profiles.fast]\nmodel = \"o4\"\n",
     Op::Register, Change::Replaced,
     "[profiles.fast]\nmodel = \"o4\"\n\n[mcp_servers.tessaly-rillo]\ncommand = "
     "\"/opt/rillo/bin/tessaly-rillo-mcp\"\n"},
    {"RemovesATomlTable", "codex", ".codex/config.toml",
     "model = \"o4\"\n\n[mcp_servers.tessaly-rillo]\ncommand = \"/x\"\n\n# kept\n"
     "[mcp_servers.docs]\ncommand = \"npx\"\n",
     Op::Unregister, Change::Removed,
     "model = \"o4\"\n\n# kept\n[mcp_servers.docs]\ncommand = \"npx\"\n"},
    {"RefusesInvalidToml", "codex", ".codex/config.toml", "model = \n", Op::Register,
     Change::Refused, nullptr},
    {"RefusesATomlKeyNestedTooDeep", "codex", ".codex/config.toml", "[" + dottedKey(75000) + "]\n",
     Op::Register, Change::Refused, nullptr},
    {"RefusesATomlEntryItCannotRewriteSafely", "codex", ".codex/config.toml",
     "mcp_servers = { tessaly-rillo = { command = \"/old\" } }\n", Op::Register, Change::Refused,
     nullptr},
};

// ClientsTest already derives from Test, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in a second Test base.
class FileCaseTest : public ClientsTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileCaseTest, EditsTheFileExactly) {
  const auto& c = GetParam();
  std::string path = home(c.File);
  // SetUp made only the home and bin folders, so this call has to create the client's folder as
  // well as the file.
  testing::WriteText(path, c.Before);
  auto outcome = c.Operation == Op::Register ? Register(places_, c.Client, kServer)
                                             : Unregister(places_, c.Client, kServer);
  // A refusal passes this check too, since it is an outcome and not an error. Stopping here on
  // failure keeps the lines below from reading an outcome that does not exist.
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->What, c.Expected) << outcome->Sentence;
  std::string backup = path + ".tessaly-rillo.bak";
  // No change to the file means no backup either, and an empty BackupPath says so.
  if (c.After == nullptr) {
    EXPECT_EQ(testing::ReadText(path), c.Before);
    EXPECT_FALSE(testing::PathExists(backup));
    EXPECT_EQ(outcome->BackupPath, "");
  } else {
    EXPECT_EQ(testing::ReadText(path), c.After);
    EXPECT_EQ(outcome->BackupPath, backup);
    // The backup holds the text from before the edit, byte for byte. Its mode is 0600, so only the
    // owner can read the copy of the settings.
    EXPECT_EQ(testing::ReadText(backup), c.Before);
    EXPECT_EQ(testing::ModeOf(backup), 0600u);
    EXPECT_THAT(outcome->Sentence, HasSubstr(backup));
  }
  // A refusal must name the file it left alone and offer a snippet that contains the server's
  // path.
  if (c.Expected == Change::Refused) {
    EXPECT_THAT(outcome->Sentence, HasSubstr(path));
    EXPECT_THAT(outcome->Snippet, HasSubstr(kServer));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FileCaseTest, ::testing::ValuesIn(kFileCases),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST_F(ClientsTest, CreatesAMissingFileWithoutABackup) {
  // The folder alone marks the client as installed. There is no earlier text to save, so no backup
  // may appear.
  fs::create_directories(home(".cursor"));
  auto outcome = Register(places_, "cursor", kServer);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->What, Change::Added);
  EXPECT_THAT(testing::ReadText(home(".cursor/mcp.json")), HasSubstr(kServer));
  EXPECT_FALSE(testing::PathExists(home(".cursor/mcp.json.tessaly-rillo.bak")));
}

TEST_F(ClientsTest, RefusesAFolderInPlaceOfTheFile) {
  fs::create_directories(home(".cursor/mcp.json"));
  auto outcome = Register(places_, "cursor", kServer);
  // A folder at the file's path is a refusal with a reason in the sentence, not an error, and the
  // folder must survive.
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->What, Change::Refused);
  EXPECT_THAT(outcome->Sentence, HasSubstr("it is a folder, not a file"));
  EXPECT_TRUE(fs::is_directory(home(".cursor/mcp.json")));
}

TEST_F(ClientsTest, WritesThroughALinkAndKeepsTheLink) {
  std::string real = temp_ / "dotfiles/cursor-mcp.json";
  testing::WriteText(real, R"({"mcpServers":{}})");
  fs::create_directories(home(".cursor"));
  fs::create_symlink(real, home(".cursor/mcp.json"));
  auto outcome = Register(places_, "cursor", kServer);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->What, Change::Added);
  // Replacing the path itself with a new file would turn the link into a plain file and leave the
  // real one out of date. The edit must land in the target.
  EXPECT_TRUE(fs::is_symlink(home(".cursor/mcp.json")));
  EXPECT_THAT(testing::ReadText(real), HasSubstr(kServer));
  // The backup is placed beside the link, in the client's folder, and not beside the real file.
  EXPECT_EQ(testing::ReadText(home(".cursor/mcp.json.tessaly-rillo.bak")), R"({"mcpServers":{}})");
}

// Writing through a dangling link would create its target, so the test checks that gone.json still
// does not exist afterwards.
TEST_F(ClientsTest, RefusesALinkToNothing) {
  fs::create_directories(home(".cursor"));
  fs::create_symlink(temp_ / "gone.json", home(".cursor/mcp.json"));
  auto outcome = Register(places_, "cursor", kServer);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->What, Change::Refused);
  EXPECT_FALSE(testing::PathExists(temp_ / "gone.json"));
}

TEST_F(ClientsTest, UsesTheClientsOwnCommandWhenInstalled) {
  // The fake command records its arguments but never edits .claude.json. The old entry is
  // therefore still in the file when Unregister runs, which is why a second remove call is
  // expected.
  std::string calls = fakeCommand("claude");
  // An entry for another program: the command removes it, then adds ours.
  testing::WriteText(home(".claude.json"),
                     R"({"mcpServers":{"tessaly-rillo":{"command":"/old"}}})");
  auto added = Register(places_, "claude-code", kServer);
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(added->What, Change::Replaced);
  EXPECT_THAT(added->Sentence, HasSubstr("`claude mcp add`"));
  auto removed = Unregister(places_, "claude-code", kServer);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(removed->What, Change::Removed);
  // Exactly three calls are expected: remove and add for the replacement, then remove for
  // Unregister. The "--" in the add call separates the server's command from the options before
  // it.
  EXPECT_EQ(testing::ReadText(calls),
            "mcp\nremove\n--scope\nuser\ntessaly-rillo\n--end--\n"
            "mcp\nadd\n--scope\nuser\ntessaly-rillo\n--\n/opt/rillo/bin/tessaly-rillo-mcp\n"
            "--end--\n"
            "mcp\nremove\n--scope\nuser\ntessaly-rillo\n--end--\n");
  // The command owns the file: we never wrote it.
  EXPECT_FALSE(testing::PathExists(home(".claude.json.tessaly-rillo.bak")));
}

// None of these clients has a config file here, so each registration is a plain add with no remove
// call before it. The form differs by client: gemini takes no "--" before the path, and code takes
// one JSON object as a single argument.
TEST_F(ClientsTest, CommandArgumentsOfEachClient) {
  struct Row {
    const char* Client;
    const char* Program;
    const char* Added;
  } rows[] = {
      {"gemini", "gemini",
       "mcp\nadd\n--scope\nuser\ntessaly-rillo\n/opt/rillo/bin/tessaly-rillo-mcp\n"},
      {"codex", "codex", "mcp\nadd\ntessaly-rillo\n--\n/opt/rillo/bin/tessaly-rillo-mcp\n"},
      {"vscode", "code",
       "--add-mcp\n{\"name\":\"tessaly-rillo\",\"type\":\"stdio\",\"command\":\"/opt/rillo/bin/"
       "tessaly-rillo-mcp\"}\n"},
  };
  for (const auto& row : rows) {
    std::string calls = fakeCommand(row.Program);
    // All fake commands write to the same calls.txt, so it is cleared before each row to leave
    // just that row's call. On the first pass the file does not exist yet, and fs::remove then
    // returns false without throwing.
    fs::remove(calls);
    auto outcome = Register(places_, row.Client, kServer);
    ASSERT_TRUE(outcome) << row.Client << ": " << outcome.error().message();
    EXPECT_EQ(outcome->What, Change::Added) << row.Client;
    EXPECT_EQ(testing::ReadText(calls), std::string(row.Added) + "--end--\n") << row.Client;
  }
}

// Unlike a refused file edit, a command that exits with a non-zero status is an error. Its message
// carries the status and what the script printed to standard error.
TEST_F(ClientsTest, AFailingCommandIsAnErrorWithItsOutput) {
  fakeCommand("codex", 3);
  auto outcome = Register(places_, "codex", kServer);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "`codex mcp add` failed (exit status 3): it went wrong");
}

TEST_F(ClientsTest, UnknownAndMissingClients) {
  // An unknown id is an invalid argument, and the message lists the known ids. A known client that
  // is not installed is NotExist instead, and its folder must not be created as a side effect.
  auto unknown = Register(places_, "notepad", kServer);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), ErrorKind::InvalidArgument);
  EXPECT_THAT(unknown.error().message(), HasSubstr("claude-desktop, claude-code, cursor"));
  auto missing = Register(places_, "windsurf", kServer);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotExist);
  EXPECT_FALSE(testing::PathExists(home(".codeium")));
}

// An empty .cursor folder is enough for NotRegistered, and so is a claude command without any
// config file. The vscode file is Unreadable because its "servers" is an array, not because of the
// comment, which an edit accepts. Gemini's entry starts /x instead of our server, so it counts as
// OtherProgram. Claude-desktop stays NotFound although .config exists, since its own folder inside
// is missing.
TEST_F(ClientsTest, ListsEachClientWithItsState) {
  fs::create_directories(home(".cursor"));
  testing::WriteText(
      home(".codex/config.toml"),
      "[mcp_servers.tessaly-rillo]\ncommand = \"/opt/rillo/bin/tessaly-rillo-mcp\"\n");
  testing::WriteText(home(".gemini/settings.json"),
                     R"({"mcpServers":{"tessaly-rillo":{"command":"/x"}}})");
  testing::WriteText(home(".config/Code/User/mcp.json"), "{ // mine\n  \"servers\": []\n}");
  fakeCommand("claude");
  std::vector<std::pair<std::string, Registration>> states;
  for (const auto& client : ListClients(places_, kServer)) {
    states.emplace_back(client.Id, client.State);
  }
  // Comparing whole vectors pins the order of the list as well as the states, so a new client must
  // be added here at its place.
  EXPECT_EQ(states, (std::vector<std::pair<std::string, Registration>>{
                        {"claude-desktop", Registration::NotFound},
                        {"claude-code", Registration::NotRegistered},
                        {"cursor", Registration::NotRegistered},
                        {"vscode", Registration::Unreadable},
                        {"windsurf", Registration::NotFound},
                        {"gemini", Registration::OtherProgram},
                        {"codex", Registration::Registered},
                    }));
}

} // namespace
} // namespace rillo::mcpinstall

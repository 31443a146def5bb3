/*
 * Checks how the server program is found: beside the given executable once its symlinks are
 * followed, else under build/bin of the working folder, else an error that says where it looked
 * and how to build it. The fixture lays out an install folder and a work folder, and each test
 * adds the files its case needs. Tests that depend on the build tree enter the work folder through
 * InDir before resolving, and must still be there when they work out the expected path. The last
 * tests check the JSON entry that ConfigJSON writes for a path.
 */
#include "mcpinstall/path.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "temp_dir.hpp"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rillo::mcpinstall {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the test in `dir` and goes back afterwards: the build-tree candidate is
// relative to the working folder.
class InDir {
public:
  // The old folder is stored before the change, as member initializers run ahead of the
  // constructor's body.
  explicit InDir(const std::string& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  // Runs on an early return from a failed ASSERT too. Being a local of the test body, the guard
  // leaves the folder before the fixture's members are destroyed.
  ~InDir() { fs::current_path(saved_); }

private:
  fs::path saved_;
};

// Paths come back with '/' on every system, and the server's file name is the
// system's own ("tessaly-rillo-mcp.exe" on Windows).
class ResolveBinaryPathTest : public ::testing::Test {
protected:
  // Places only the desktop program. The server is left out on purpose, since where it lies is
  // what the tests vary.
  void SetUp() override {
    install_ = temp_ / "install";
    work_ = temp_ / "work";
    fs::create_directories(install_);
    fs::create_directories(work_);
    testing::WriteText(install_ + "/tessaly-rillo", "desktop");
  }

  testing::TempDir temp_;
  const std::string server_ = platform::ExecutableFileName(kBinaryName);
  std::string install_;
  std::string work_;
};

TEST_F(ResolveBinaryPathTest, FindsTheServerBesideTheExecutable) {
  testing::WriteText(install_ + "/" + server_, "server");
  InDir in(work_);
  auto path = ResolveBinaryPathFor(install_ + "/tessaly-rillo");
  ASSERT_TRUE(path) << path.error().message();
  // canonical is needed because the temporary folder may itself lie behind a symlink, as /tmp does
  // on macOS.
  EXPECT_EQ(*path, fs::canonical(install_ + "/" + server_).generic_string());
}

TEST_F(ResolveBinaryPathTest, LooksBesideTheLinkTargetNotBesideTheLink) {
  testing::WriteText(install_ + "/" + server_, "server");
  const std::string links = temp_ / "links";
  fs::create_directories(links);
  // A decoy beside the link: it must not be chosen.
  testing::WriteText(links + "/" + server_, "decoy");
  // The link and its target have the same file name, so only the folder tells the right server
  // from the decoy.
  fs::create_symlink(install_ + "/tessaly-rillo", links + "/tessaly-rillo");
  InDir in(work_);
  auto path = ResolveBinaryPathFor(links + "/tessaly-rillo");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, fs::canonical(install_).generic_string() + "/" + server_);
}

TEST_F(ResolveBinaryPathTest, SkipsADirectoryAndFallsBackToTheBuildTree) {
  // The path exists but is a folder, so a mere check for existence would wrongly choose it.
  fs::create_directories(install_ + "/" + server_);
  testing::WriteText(work_ + "/build/bin/" + server_, "built");
  InDir in(work_);
  auto path = ResolveBinaryPathFor(install_ + "/tessaly-rillo");
  ASSERT_TRUE(path) << path.error().message();
  // Read while InDir still holds, so the expected path starts from the same working folder as the
  // search.
  EXPECT_EQ(*path, fs::current_path().generic_string() + "/build/bin/" + server_);
}

TEST_F(ResolveBinaryPathTest, NothingFoundNamesTheResolvedExecutableAndTheBuildCommand) {
  fs::create_directories(work_ + "/build/bin/" + server_); // a folder does not count
  const std::string link = temp_ / "desktop-link";
  fs::create_symlink(install_ + "/tessaly-rillo", link);
  InDir in(work_);
  auto path = ResolveBinaryPathFor(link);
  ASSERT_FALSE(path);
  const std::string resolved = fs::canonical(install_ + "/tessaly-rillo").generic_string();
  // The message names the link's target, not the link the caller passed. The text between this
  // start and the checked ending is left open.
  EXPECT_THAT(path.error().message(),
              StartsWith("tessaly-rillo-mcp not found beside " + resolved + "; "));
  EXPECT_THAT(path.error().message(),
              EndsWith("; build it into build/bin from the source folder with: cmake --preset dev "
                       "&& cmake --build --preset dev --target tessaly-rillo-mcp"));
}

TEST_F(ResolveBinaryPathTest, ALinkThatLeadsNowhereIsASymlinkError) {
  const std::string link = temp_ / "dangling";
  // "missing" is not created, so the link exists while its target does not.
  fs::create_symlink(temp_ / "missing", link);
  auto path = ResolveBinaryPathFor(link);
  ASSERT_FALSE(path);
  EXPECT_THAT(path.error().message(), StartsWith("resolve symlinks: "));
  ASSERT_NE(path.error().cause(), nullptr);
  EXPECT_TRUE(path.error().Is(ErrorKind::NotExist));
}

TEST_F(ResolveBinaryPathTest, TheRunningProgramIsTheStartingPoint) {
  // Test programs share build/bin with the server: when it is built there, it is
  // found beside this program; otherwise the working folder's build tree is used.
  testing::WriteText(work_ + "/build/bin/" + server_, "built");
  const fs::path beside = fs::canonical(platform::ExecutablePath()).parent_path() / server_;
  InDir in(work_);
  auto path = ResolveBinaryPath();
  ASSERT_TRUE(path) << path.error().message();
  // The expectation follows the search's own rule: a regular file beside the program wins over the
  // build tree.
  if (fs::is_regular_file(beside)) {
    EXPECT_EQ(*path, beside.generic_string());
  } else {
    EXPECT_EQ(*path, fs::current_path().generic_string() + "/build/bin/" + server_);
  }
}

TEST(ConfigJSON, IsTheSevenLineEntryWithTheQuotedPath) {
  EXPECT_EQ(ConfigJSON("/opt/tessaly rillo/tessaly-rillo-mcp"),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"tessaly-rillo\": {\n"
            "      \"command\": \"/opt/tessaly rillo/tessaly-rillo-mcp\"\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(ConfigJSON, ParsesBackToTheSamePath) {
  // Covers backslashes, quotes, non-ASCII letters, a tab and the control byte 0x1b, which JSON
  // does not allow raw inside a string.
  const std::string paths[] = {R"(C:\Apps\x.exe)", "/home/zoë/\"q\"/bin", "/tmp/a\tb\x1b"};
  for (const auto& path : paths) {
    auto parsed = nlohmann::json::parse(ConfigJSON(path));
    EXPECT_EQ(parsed["mcpServers"]["tessaly-rillo"]["command"], path);
  }
  // Checks the written form as well: each single backslash of the path appears doubled.
  EXPECT_THAT(ConfigJSON(R"(C:\Apps\x.exe)"), HasSubstr(R"("C:\\Apps\\x.exe")"));
}

} // namespace
} // namespace rillo::mcpinstall

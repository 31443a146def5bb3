/*
 * Checks where a downloaded update archive is put, what it is called and which folders are
 * refused. The fixture points TMPDIR at a folder of its own, so the expected paths can be worked
 * out from the user id and the real temporary folder is not touched. The tests prepare the folders
 * in good or bad states, move or copy a small file, and look at the resulting path, content, mode
 * or error.
 */
#include "platform/tempdirs.hpp"
#include "temp_dir.hpp"
#include "update/build_settings.hpp"
#include "update/staging.hpp"
#include "update_test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rillo::update {
namespace {

using rillo::testing::ModeOf;
using rillo::testing::PathExists;
using rillo::testing::ReadText;
using rillo::testing::WriteText;

class Staging : public ::testing::Test {
protected:
  // Declared first because the members below build their paths from it.
  rillo::testing::TempDir temp;
  testsupport::ScopedEnv tmpdir{"TMPDIR", temp / "tmp"};
  // For user id 1000 this is tmp/tessaly-rillo-1000, with the staging folder at
  // tmp/tessaly-rillo-1000/update.
  std::string base = temp / ("tmp/tessaly-rillo-" + std::to_string(::getuid()));
  std::string staging = base + "/update";
  std::string downloaded = temp / "download/tessaly-rillo-x-0.4.0.zip";

  void SetUp() override {
    // Only the outer folder is made. base is left out so that each test decides what state it is
    // in.
    std::filesystem::create_directories(temp / "tmp");
    WriteText(downloaded, "new archive");
  }
};

TEST_F(Staging, NamesFollowThePlatformAndVersion) {
  EXPECT_EQ(artifactFilename("0.4.0"), "tessaly-rillo-" + std::string(kPlatformKey) + "-0.4.0.zip");
  EXPECT_EQ(StagingDir(), staging);
}

TEST_F(Staging, ArchiveMovesIntoAPrivateFolderReplacingAnEarlierAttempt) {
  // Both folders are then set to 0700 whatever the umask left, or they would be refused before the
  // replacement could be tested.
  std::filesystem::create_directories(staging);
  ::chmod(base.c_str(), 0700);
  ::chmod(staging.c_str(), 0700);
  WriteText(staging + "/pending-0.4.0.zip", "left from a failed attempt");
  // Only a file of the same name is replaced, so this one has to survive.
  WriteText(staging + "/pending-0.3.9.zip", "another version");

  auto staged = persistArtifact(downloaded, "0.4.0");
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(*staged, staging + "/pending-0.4.0.zip");
  EXPECT_EQ(ReadText(*staged), "new archive");
  EXPECT_FALSE(PathExists(downloaded));
  EXPECT_EQ(ReadText(staging + "/pending-0.3.9.zip"), "another version");
}

TEST_F(Staging, MissingFoldersAreMadePrivateAndTheExtensionIsKept) {
  // The dot belongs to the folder's name. An extension searched for in the whole path would be
  // wrong: the file has none and gets .zip.
  const std::string noExtension = temp / "download.d/archive";
  const std::string tarball = temp / "download/archive.tar.gz";
  WriteText(noExtension, "a");
  WriteText(tarball, "b");
  auto first = persistArtifact(noExtension, "1.0.0");
  auto second = persistArtifact(tarball, "1.0.0");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, staging + "/pending-1.0.0.zip");
  // Only the last extension counts, so archive.tar.gz gives .gz and not .tar.gz.
  EXPECT_EQ(*second, staging + "/pending-1.0.0.gz");
  EXPECT_EQ(ModeOf(base), 0700u);
  EXPECT_EQ(ModeOf(staging), 0700u);
}

// A staging folder that another user could have prepared is never used.
TEST_F(Staging, UnsafeFoldersAreRefused) {
  struct Row {
    const char* what;
    std::function<void()> prepare;
    // The folder the message must name, which is base or the update folder inside it.
    std::string path;
    std::string reason;
  };
  const std::string elsewhere = temp / "elsewhere";
  std::vector<Row> rows = {
      {"base is a link",
       [&] {
         // The link's target is itself private and owned by this user, so the link is the only
         // thing left to object to.
         std::filesystem::create_directories(elsewhere);
         ::chmod(elsewhere.c_str(), 0700);
         std::filesystem::create_directory_symlink(elsewhere, base);
       },
       base, "it is a symbolic link"},
      {"base open to others",
       [&] {
         std::filesystem::create_directories(base);
         ::chmod(base.c_str(), 0777);
       },
       base, "other users have access to it"},
      {"base is a file", [&] { WriteText(base, "x"); }, base, "it is not a folder"},
      {"update readable by others",
       [&] {
         // base is private here, so the check has to go on to the inner folder. Mode 0755 lets
         // others read but not write, and is still refused.
         std::filesystem::create_directories(staging);
         ::chmod(base.c_str(), 0700);
         ::chmod(staging.c_str(), 0755);
       },
       staging, "other users have access to it"},
  };
  // Only root may give a folder to another user, so the row is added only then.
  if (rillo::testing::RunningAsRoot()) {
    rows.push_back({"base owned by another user",
                    [&] {
                      // With mode 0700 the owner stays the only reason for a refusal.
                      std::filesystem::create_directories(base);
                      ::chmod(base.c_str(), 0700);
                      ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
                    },
                    base, "it belongs to another user"});
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // remove_all deletes a link itself and not what it points to, so each row starts without base,
    // whatever the last one made.
    std::filesystem::remove_all(base);
    row.prepare();
    auto staged = persistArtifact(downloaded, "0.4.0");
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message(), "unsafe folder " + row.path + ": " + row.reason);
    // A refusal leaves the download in place, which also lets the next row use it again.
    EXPECT_EQ(ReadText(downloaded), "new archive");
    // Nothing may have been written through the link into its target.
    EXPECT_FALSE(PathExists(elsewhere + "/pending-0.4.0.zip"));
  }
}

TEST_F(Staging, CopyFileReplacesTheTargetWhole) {
  // Longer than the new content, so a tail left behind by a target that was not cut short would
  // show.
  WriteText(temp / "target", "a much longer old content");
  ASSERT_TRUE(copyFile(downloaded, temp / "target"));
  EXPECT_EQ(ReadText(temp / "target"), "new archive");
  auto missing = copyFile(temp / "nothing", temp / "target");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "open " + (temp / "nothing") + ": no such file or directory");
}

} // namespace
} // namespace rillo::update

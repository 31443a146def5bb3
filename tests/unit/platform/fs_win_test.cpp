// The Windows file backend: names through the wide API, replacement in one
// step, the lock, and binary standard streams.

#include "platform/console.hpp"
#include "platform/filelock.hpp"
#include "platform/fs.hpp"
#include "temp_dir.hpp"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <io.h>

namespace rillo::platform {
namespace {

using testing::TempDir;

std::filesystem::path wide(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A UTF-8 name handed to a narrow call lands on disk in the ANSI code page.
TEST(WindowsFiles, NonAsciiNamesReachTheDiskAsTheyAre) {
  TempDir temp;
  const std::string names[] = {"Grüße.md", "日本語 – ünïcode.json", "Zoë's persona.md"};
  for (const auto& name : names) {
    const std::string path = JoinPath(temp.path(), name);
    ASSERT_TRUE(WriteFileAtomic(path, "bytes of " + name, 0600)) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(wide(path))) << name;
    auto read = ReadFile(path);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, "bytes of " + name);
  }
  auto listed = ListDir(temp.path());
  ASSERT_TRUE(listed);
  std::sort(listed->begin(), listed->end());
  std::vector<std::string> expected(std::begin(names), std::end(names));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*listed, expected);

  const std::string folder = JoinPath(temp.path(), "Ordner ß/personas");
  ASSERT_TRUE(MakeDirs(folder));
  EXPECT_TRUE(IsDirectory(folder));
  EXPECT_TRUE(std::filesystem::is_directory(wide(folder)));
}

TEST(WindowsFiles, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  TempDir temp;
  const std::string path = JoinPath(temp.path(), "config.json");
  ASSERT_TRUE(WriteFileAtomic(path, "old", 0600));
  ASSERT_TRUE(WriteFileAtomic(path, "new\n", 0600));
  EXPECT_EQ(*ReadFile(path), "new\n"); // bytes as written: no "\r\n"
  EXPECT_EQ(ListDir(temp.path())->size(), 1u);

  const std::string other = JoinPath(temp.path(), "other");
  ASSERT_TRUE(WriteFile(other, "other bytes", 0600));
  ASSERT_TRUE(Rename(other, path));
  EXPECT_EQ(*ReadFile(path), "other bytes");
  EXPECT_FALSE(*Exists(other));
}

TEST(WindowsFiles, ErrorsReadAsOnLinux) {
  TempDir temp;
  const std::string missing = JoinPath(temp.path(), "missing.json");
  auto read = ReadFile(missing);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrorKind::NotExist));
  EXPECT_EQ(read.error().message(), "open " + missing + ": no such file or directory");
  auto removed = Remove(missing);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().Is(ErrorKind::NotExist));
}

// "C:x" and "/x" depend on the current drive's folder or the current drive.
TEST(WindowsFiles, AbsolutePathsStartAtADriveRootOrAShare) {
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {{"C:/Users/zoë", true},
               {"d:\\x", true},
               {"//server/share/x", true},
               {"\\\\server\\share", true},
               {"C:x", false},
               {"C:", false},
               {"/x", false},
               {"x/y", false},
               {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
  }
}

TEST(WindowsFiles, ALockHeldElsewhereMakesTheSecondWaitThenFail) {
  TempDir temp;
  const std::string path = JoinPath(temp.path(), "config.lock");
  auto first = FileLock::Acquire(path, std::chrono::milliseconds(0));
  ASSERT_TRUE(first) << first.error().message();
  auto second = FileLock::Acquire(path, std::chrono::milliseconds(20));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(ErrorKind::Busy));
  { auto released = std::move(*first); }
  EXPECT_TRUE(FileLock::Acquire(path, std::chrono::milliseconds(0)));
}

// JSON-RPC over standard streams breaks when "\n" becomes "\r\n".
TEST(WindowsConsole, StandardStreamsBecomeBinary) {
  UseBinaryStandardStreams();
  EXPECT_EQ(::_setmode(::_fileno(stdin), _O_BINARY), _O_BINARY);
  EXPECT_EQ(::_setmode(::_fileno(stdout), _O_BINARY), _O_BINARY);
}

} // namespace
} // namespace rillo::platform

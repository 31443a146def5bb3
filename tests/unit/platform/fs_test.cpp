#include "platform/fs.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace rillo::platform {
namespace {

TEST(Paths, JoinCleans) {
  struct Row {
    const char* base;
    const char* rel;
    const char* joined;
  } rows[] = {
      {"/a", "b", "/a/b"},
      {"/a/", "/b/", "/a/b"},
      {"/a", "./b//c", "/a/b/c"},
      {"/a/b", "../c", "/a/c"},
      {"rel", "x", "rel/x"},
      {"", "x/", "x"},
      {"tessaly-rillo", "personas/../config.json", "tessaly-rillo/config.json"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(JoinPath(row.base, row.rel), row.joined);
  }
  EXPECT_EQ(DirName("/a/b/c"), "/a/b");
  EXPECT_EQ(DirName("c"), ".");
}

TEST(Files, MissingFileIsNotExist) {
  testing::TempDir dir;
  auto text = ReadFile(dir / "nope");
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().Is(ErrorKind::NotExist));
  EXPECT_EQ(text.error().message(), "open " + (dir / "nope") + ": no such file or directory");
  EXPECT_FALSE(*Exists(dir / "nope"));
}

TEST(Files, AtomicWriteKeepsAnExistingModeAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  std::string path = dir / "f.md";
  ASSERT_TRUE(WriteFileAtomic(path, "one", 0600));
  EXPECT_EQ(testing::ModeOf(path), 0600u);
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(WriteFileAtomic(path, "two", 0600));
  EXPECT_EQ(testing::ModeOf(path), 0644u);
  EXPECT_EQ(testing::ReadText(path), "two");
  EXPECT_EQ(ListDir(dir.path())->size(), 1u);
}

TEST(Files, TempFileNamesUseDecimalDigits) {
  testing::TempDir dir;
  auto temp = CreateTempFile(dir.path(), "config.json.", ".tmp");
  ASSERT_TRUE(temp);
  ::close(temp->fd);
  std::string name = temp->path.substr(dir.path().size() + 1);
  ASSERT_TRUE(name.starts_with("config.json.") && name.ends_with(".tmp")) << name;
  std::string digits = name.substr(12, name.size() - 16);
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
  EXPECT_EQ(testing::ModeOf(temp->path), 0600u);
}

TEST(Files, MakeDirsThroughAFileFails) {
  testing::TempDir dir;
  testing::WriteText(dir / "file", "x");
  EXPECT_FALSE(MakeDirs(dir / "file/sub"));
  EXPECT_TRUE(MakeDirs(dir / "a/b/c"));
  EXPECT_TRUE(IsDirectory(dir / "a/b/c"));
}

TEST(Files, CreateFileIfMissingLeavesWhatIsThere) {
  testing::TempDir dir;
  ASSERT_TRUE(CreateFileIfMissing(dir / "new", 0600));
  EXPECT_EQ(testing::ModeOf(dir / "new"), 0600u);
  EXPECT_EQ(testing::ReadText(dir / "new"), "");
  testing::WriteText(dir / "old", "kept");
  ASSERT_TRUE(CreateFileIfMissing(dir / "old", 0600));
  EXPECT_EQ(testing::ReadText(dir / "old"), "kept");
  ASSERT_TRUE(MakeDirs(dir / "folder"));
  EXPECT_TRUE(CreateFileIfMissing(dir / "folder", 0600));
  EXPECT_TRUE(IsDirectory(dir / "folder"));
  EXPECT_FALSE(CreateFileIfMissing(dir / "missing/new", 0600));
}

TEST(Files, MoveAsideKeepsTheBytesUnderAHiddenUniqueName) {
  testing::TempDir dir;
  testing::WriteText(dir / "a.md", "text");
  auto aside = MoveAside(dir / "a.md", ".deleting");
  ASSERT_TRUE(aside);
  EXPECT_FALSE(testing::PathExists(dir / "a.md"));
  std::string name = aside->substr(dir.path().size() + 1);
  EXPECT_TRUE(name.starts_with(".a.md.") && name.ends_with(".deleting")) << name;
  EXPECT_EQ(testing::ReadText(*aside), "text");

  auto missing = MoveAside(dir / "a.md", ".deleting");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::NotExist));
  EXPECT_EQ(ListDir(dir.path())->size(), 1u); // the reserved name is not left behind
}

} // namespace
} // namespace rillo::platform

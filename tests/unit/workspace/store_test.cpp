#include "platform/fs.hpp"
#include "temp_dir.hpp"
#include "workspace/store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace rillo::workspace {
namespace {

using testing::ModeOf;
using testing::PathExists;
using testing::ReadText;
using testing::WriteText;

class WorkspaceStore : public testing::DataDirTest {
protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(platform::MakeDirs(dataDir_, 0700));
  }
  std::string path() const { return dataDir_ + "/workspace.json"; }

  static State sample() {
    return State{"Reply to Ana: \"yes\" <b>& thanks</b>\n— 日本 🙂",
                 "Hi Ana,\n\nYes, gladly.",
                 "Hi Ana,\n\nYes.",
                 "email",
                 "direct",
                 "personal"};
  }
};

TEST_F(WorkspaceStore, SavedStateComesBackFromAFreshStoreInAPrivateFile) {
  ASSERT_TRUE(Store(dataDir_).Save(sample()));
  EXPECT_EQ(Store(dataDir_).Load(), sample());
  EXPECT_EQ(ModeOf(path()), 0600u);

  // A second save replaces the first entirely.
  State next = sample();
  next.Output = "";
  next.TargetID = "thread-reply";
  ASSERT_TRUE(Store(dataDir_).Save(next));
  EXPECT_EQ(Store(dataDir_).Load(), next);
}

TEST_F(WorkspaceStore, MissingFileIsAnEmptyWorkspace) {
  EXPECT_EQ(Store(dataDir_).Load(), State{});
  EXPECT_FALSE(PathExists(path()));
}

TEST_F(WorkspaceStore, DamagedFileIsAnEmptyWorkspace) {
  const std::string cases[] = {
      "",
      "{\"input\": \"half a file",
      "not json at all",
      "[\"input\", \"output\"]",
      "\"just a string\"",
      "{\"input\": 42, \"output\": \"x\"}",
      "{\"input\": \"a\"} trailing",
      std::string(kMaxBytes + 1, ' ') + "{}",
  };
  for (const std::string& text : cases) {
    WriteText(path(), text);
    EXPECT_EQ(Store(dataDir_).Load(), State{}) << text.substr(0, 40);
  }
  // A partial file keeps what it has.
  WriteText(path(), R"({"input": "only this"})");
  EXPECT_EQ(Store(dataDir_).Load().Input, "only this");
}

TEST_F(WorkspaceStore, OversizedWorkspaceIsRefusedAndTheSavedOneKept) {
  Store store(dataDir_);
  ASSERT_TRUE(store.Save(sample()));
  const std::string before = ReadText(path());

  State huge = sample();
  huge.Input.assign(kMaxBytes, 'x');
  auto saved = store.Save(huge);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::TooLarge);
  EXPECT_EQ(saved.error().message(),
            "Too much text to keep: the input and output together must stay "
            "under 2 MB.");
  EXPECT_EQ(ReadText(path()), before);
  EXPECT_EQ(store.Load(), sample());
}

TEST_F(WorkspaceStore, LinkInPlaceOfTheFileIsNotFollowed) {
  const std::string elsewhere = temp_ / "elsewhere.txt";
  WriteText(elsewhere, "keep me");
  ASSERT_EQ(::symlink(elsewhere.c_str(), path().c_str()), 0);
  auto saved = Store(dataDir_).Save(sample());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Is(ErrorKind::Permission)) << saved.error().message();
  EXPECT_EQ(ReadText(elsewhere), "keep me");
}

} // namespace
} // namespace rillo::workspace

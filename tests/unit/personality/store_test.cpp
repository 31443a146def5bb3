#include "personality/profile.hpp"
#include "personality/store.hpp"
#include "platform/fs.hpp"
#include "temp_dir.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace rillo::personality {
namespace {

using testing::PathExists;
using testing::ReadText;
using testing::WriteText;

class Fingerprints : public testing::DataDirTest {
protected:
  void SetUp() override {
    testing::DataDirTest::SetUp();
    store_ = NewStore(dataDir_);
  }
  Store& store() { return *store_; }
  std::string at(std::string_view relative) const { return dataDir_ + "/" + std::string(relative); }
  // Every name in personas/ (temporary and set-aside files included).
  std::vector<std::string> personasFolder() const {
    auto names = platform::ListDir(at("personas"));
    std::vector<std::string> sorted = names ? *names : std::vector<std::string>{};
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  std::shared_ptr<Store> store_;
};

TEST_F(Fingerprints, PathsTrimTheIdAndNameBlankIdsDefault) {
  EXPECT_EQ(store().Path("work"), at("personas/work.md"));
  EXPECT_EQ(store().Path(" \twork\u3000"), at("personas/work.md"));
  EXPECT_EQ(store().Path(""), at("personas/default.md"));
  EXPECT_EQ(store().Path("  \n"), at("personas/default.md"));
}

TEST_F(Fingerprints, MissingFileReadsEmptyAndIsNotReady) {
  EXPECT_EQ(*store().Read("work"), "");
  EXPECT_FALSE(*store().Exists("work"));
  EXPECT_TRUE(store().Delete("work"));
  auto state = store().GetState("work", "  Work  ");
  ASSERT_TRUE(state);
  EXPECT_EQ(*state,
            (models::PersonalityState{"work", "Work", "", false, false, at("personas/work.md")}));
  EXPECT_FALSE(PathExists(dataDir_)); // nothing was created
}

TEST_F(Fingerprints, WriteKeepsRawBytesAndModes) {
  const std::string bytes = std::string("line\r\n\xff\xfe ok\0zero", 17);
  ASSERT_TRUE(store().Write("work", bytes));
  EXPECT_EQ(ReadText(at("personas/work.md")), bytes);
  EXPECT_EQ(*store().Read("work"), bytes);
  EXPECT_EQ(testing::ModeOf(at("personas")), 0700u);
  EXPECT_EQ(testing::ModeOf(at("personas/work.md")), 0600u);

  // A file others could read is private again once saved.
  ::chmod(at("personas/work.md").c_str(), 0666);
  ASSERT_TRUE(store().Write("work", "second"));
  EXPECT_EQ(ReadText(at("personas/work.md")), "second");
  EXPECT_EQ(testing::ModeOf(at("personas/work.md")), 0600u);
  EXPECT_EQ(personasFolder(), std::vector<std::string>{"work.md"});
}

// A write that fails part-way leaves the previous text whole, not a torn file.
TEST_F(Fingerprints, FailedWriteKeepsThePreviousText) {
  ASSERT_TRUE(store().Write("work", "my voice"));
  const std::string big(4096, 'x');
  EXPECT_TRUE(testing::InChildWithFileSizeLimit(64, [&] {
    auto written = store().Write("work", big);
    return !written && written.error().message().find("file too large") != std::string::npos;
  }));
  EXPECT_EQ(ReadText(at("personas/work.md")), "my voice");
  EXPECT_EQ(personasFolder(), std::vector<std::string>{"work.md"});
}

TEST_F(Fingerprints, WriteWhereThePersonasFolderIsAFileFails) {
  WriteText(at("personas"), "not a folder");
  auto written = store().Write("work", "text");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find("not a directory"), std::string::npos);
  EXPECT_EQ(ReadText(at("personas")), "not a folder");
  EXPECT_FALSE(store().Read("work")); // neither missing nor readable
}

TEST_F(Fingerprints, CreateDefaultWritesTheTemplateOverAnyText) {
  ASSERT_TRUE(store().Write("work", "old text"));
  auto text = store().CreateDefault("work");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, DefaultTemplate());
  EXPECT_EQ(ReadText(at("personas/work.md")), DefaultTemplate());
  auto state = store().GetState("work", "Work");
  EXPECT_TRUE(state->Exists);
  EXPECT_FALSE(state->Ready);
  ASSERT_TRUE(store().Write("work", *text + "I sign off with Cheers.\n"));
  EXPECT_TRUE(store().GetState("work", "Work")->Ready);
}

TEST_F(Fingerprints, DeleteRemovesTheFile) {
  ASSERT_TRUE(store().Write("work", "text"));
  ASSERT_TRUE(store().Delete("work"));
  EXPECT_FALSE(*store().Exists("work"));
  ASSERT_TRUE(platform::MakeDirs(at("personas/full.md/inside")));
  EXPECT_FALSE(store().Delete("full")); // a folder that is not empty stays
}

TEST_F(Fingerprints, ImportCopiesTheChosenFileAndAFailedReadChangesNothing) {
  const std::string chosen = temp_ / "Downloads/voice.txt";
  WriteText(chosen, "imported \xff bytes");
  auto text = store().ImportFromPath("work", chosen);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "imported \xff bytes");
  EXPECT_EQ(ReadText(at("personas/work.md")), "imported \xff bytes");

  for (const std::string& bad : {temp_ / "Downloads/missing.txt", temp_ / "Downloads"}) {
    auto failed = store().ImportFromPath("work", bad);
    ASSERT_FALSE(failed) << bad;
    EXPECT_EQ(ReadText(at("personas/work.md")), "imported \xff bytes");
  }
}

TEST_F(Fingerprints, PendingDeleteCommitsOrPutsTheFileBack) {
  ASSERT_TRUE(store().Write("work", "keep me"));
  {
    auto pending = store().BeginDelete("work");
    ASSERT_TRUE(pending);
    EXPECT_FALSE(*store().Exists("work"));
    ASSERT_TRUE(pending->Undo());
  }
  EXPECT_EQ(ReadText(at("personas/work.md")), "keep me");
  {
    auto pending = store().BeginDelete("work");
    ASSERT_TRUE(pending);
  } // dropped without Commit: put back
  EXPECT_EQ(ReadText(at("personas/work.md")), "keep me");
  {
    auto pending = store().BeginDelete("work");
    ASSERT_TRUE(pending);
    pending->Commit();
  }
  EXPECT_TRUE(personasFolder().empty());
  auto none = store().BeginDelete("nobody"); // no file: nothing to do or undo
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Undo());
}

TEST_F(Fingerprints, LegacyTakeOver) {
  auto missing = store().MigrateLegacyPersonal("personal");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->Found);

  WriteText(at("personality.md"), "personal voice");
  WriteText(at("team-personality.md"), "team voice");
  auto personal = store().MigrateLegacyPersonal("personal");
  ASSERT_TRUE(personal);
  EXPECT_TRUE(personal->Found);
  EXPECT_EQ(personal->Text, "personal voice");
  EXPECT_EQ(ReadText(at("personas/personal.md")), "personal voice");
  EXPECT_FALSE(PathExists(at("personality.md")));

  // The target is a folder that cannot be replaced: the legacy file stays.
  ASSERT_TRUE(platform::MakeDirs(at("personas/team.md/inside")));
  EXPECT_FALSE(store().MigrateLegacyTeam("team"));
  EXPECT_EQ(ReadText(at("team-personality.md")), "team voice");
  ASSERT_TRUE(platform::Remove(at("personas/team.md/inside")));
  ASSERT_TRUE(platform::Remove(at("personas/team.md")));
  auto team = store().MigrateLegacyTeam("team");
  ASSERT_TRUE(team);
  EXPECT_TRUE(team->Found);
  EXPECT_EQ(ReadText(at("personas/team.md")), "team voice");
  EXPECT_FALSE(PathExists(at("team-personality.md")));
}

TEST_F(Fingerprints, UnreadableLegacyFileFailsAndStays) {
  ASSERT_TRUE(platform::MakeDirs(at("personality.md")));
  auto result = store().MigrateLegacyPersonal("personal");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("is a directory"), std::string::npos);
  EXPECT_TRUE(platform::IsDirectory(at("personality.md")));
  EXPECT_FALSE(PathExists(at("personas")));
}

TEST_F(Fingerprints, MoveNestedToFlat) {
  ASSERT_TRUE(store().MoveNestedToFlat("team", "work", "team-work"));
  EXPECT_FALSE(PathExists(at("personas"))); // nothing to move: nothing made

  WriteText(at("personas/team/work.md"), "team text");
  WriteText(at("personas/team-work.md"), "stale flat text");
  ASSERT_TRUE(store().MoveNestedToFlat("team", " work ", "team-work"));
  EXPECT_EQ(ReadText(at("personas/team-work.md")), "team text");
  EXPECT_FALSE(PathExists(at("personas/team/work.md")));

  WriteText(at("personas/persona/blog.md"), "blog text");
  ASSERT_TRUE(platform::MakeDirs(at("personas/blog.md/inside")));
  EXPECT_FALSE(store().MoveNestedToFlat("persona", "blog", "blog"));
  EXPECT_EQ(ReadText(at("personas/persona/blog.md")), "blog text");
}

} // namespace
} // namespace rillo::personality

#include "history/store.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace rillo::history {
namespace {

using testing::ModeOf;
using testing::PathExists;
using testing::ReadText;
using testing::WriteText;

constexpr std::int64_t kNow = 1'780'000'000'000; // 2026-05-28 20:26:40 UTC

class HistoryExport : public testing::DataDirTest {
protected:
  void SetUp() override {
    testing::DataDirTest::SetUp();
    auto opened = NewStore(dataDir_, [] { return kNow; });
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = *opened;
    // A draft with everything recorded, and one from before persona and model were.
    ASSERT_TRUE(
        store_->Restore(Entry{"a1", kNow, "social-post", "direct", "Launch day!\n", "We shipped.",
                              "openai", "work", "Work", "gpt-x", true, "", ""}));
    ASSERT_TRUE(store_->Restore(Entry{"b2", kNow - 61 * 60 * 1000, "email", "mystery", "Sam: deck?",
                                      "Hi Sam,\n\nAttached.", "xai", "", "", "", false, "", ""}));
  }

  std::string exported(const Filter& filter, ExportFormat format) {
    const std::string path = temp_ / "out.file";
    auto ok = store_->Export(filter, format, path);
    EXPECT_TRUE(ok) << ok.error().message();
    return ReadText(path);
  }

  std::shared_ptr<Store> store_;
};

TEST_F(HistoryExport, MarkdownFileIsExact) {
  EXPECT_EQ(exported({}, ExportFormat::Markdown), "# Drafts\n"
                                                  "\n"
                                                  "## 2026-05-28 20:26 UTC · Social post\n"
                                                  "\n"
                                                  "- Tone: Direct\n"
                                                  "- Persona: Work\n"
                                                  "- Provider: OpenAI\n"
                                                  "- Model: gpt-x\n"
                                                  "- Kept\n"
                                                  "\n"
                                                  "### Input\n"
                                                  "\n"
                                                  "Launch day!\n"
                                                  "\n"
                                                  "### Draft\n"
                                                  "\n"
                                                  "We shipped.\n"
                                                  "\n"
                                                  "## 2026-05-28 19:25 UTC · Email\n"
                                                  "\n"
                                                  "- Tone: mystery\n"
                                                  "- Persona: unknown\n"
                                                  "- Provider: xAI\n"
                                                  "- Model: unknown\n"
                                                  "\n"
                                                  "### Input\n"
                                                  "\n"
                                                  "Sam: deck?\n"
                                                  "\n"
                                                  "### Draft\n"
                                                  "\n"
                                                  "Hi Sam,\n"
                                                  "\n"
                                                  "Attached.\n");
}

TEST_F(HistoryExport, JSONFileIsExactAndHoldsOnlyWhatTheFilterShows) {
  EXPECT_EQ(exported({"", "email", "", ""}, ExportFormat::JSON), R"({
  "drafts": [
    {
      "id": "b2",
      "createdAt": 1779996340000,
      "targetId": "email",
      "toneId": "mystery",
      "inputSnippet": "Sam: deck?",
      "outputText": "Hi Sam,\n\nAttached.",
      "providerId": "xai",
      "personaId": "",
      "personaName": "",
      "model": "",
      "kept": false
    }
  ]
}
)");
  EXPECT_EQ(exported({"nothing-matches", "", "", ""}, ExportFormat::JSON),
            "{\n  \"drafts\": []\n}\n");
  EXPECT_EQ(exported({"launch", "", "", ""}, ExportFormat::Markdown).substr(0, 49),
            "# Drafts\n\n## 2026-05-28 20:26 UTC · Social post\n");
}

TEST_F(HistoryExport, ReplacesTheFileWholeOrFailsLeavingItAlone) {
  const std::string path = temp_ / "drafts.md";
  WriteText(path, "previous contents that are longer than nothing at all");
  ASSERT_TRUE(store_->Export({"", "email", "", ""}, ExportFormat::Markdown, path));
  EXPECT_EQ(ReadText(path).substr(0, 9), "# Drafts\n");
  EXPECT_EQ(ReadText(path).find("previous"), std::string::npos);

  const std::string missing = temp_ / "no-such-folder/drafts.md";
  auto failed = store_->Export({}, ExportFormat::JSON, missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("history: export: ", 0), 0u);
  EXPECT_FALSE(PathExists(missing));
}

} // namespace
} // namespace rillo::history

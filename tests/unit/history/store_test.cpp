#include "history/store.hpp"
#include "temp_dir.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

namespace rillo::history {
namespace {

using models::GenerateRequest;
using models::ProviderID;
using models::TargetID;
using models::ToneID;
using testing::ModeOf;
using testing::PathExists;
using testing::ReadText;
using testing::WriteText;

constexpr std::int64_t kNow = 1'780'000'000'000; // a fixed "now" in milliseconds
constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;

GenerateRequest request(const char* target, const char* tone, std::string input) {
  return GenerateRequest{TargetID(target), ToneID(tone), std::move(input)};
}

// Runs SQL straight on a database file, outside the store.
void exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  std::string text = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

class HistoryStore : public testing::DataDirTest {
protected:
  std::string dbPath() const { return dataDir_ + "/history.db"; }

  std::shared_ptr<Store> open(std::int64_t now = kNow) {
    clock_ = now;
    auto store = NewStore(dataDir_, [this] { return clock_.load(); });
    EXPECT_TRUE(store) << store.error().message();
    return store ? *store : nullptr;
  }

  std::vector<Entry> list(Store& store, int limit) {
    auto entries = store.List(limit);
    EXPECT_TRUE(entries) << entries.error().message();
    return entries ? *entries : std::vector<Entry>{};
  }

  // Inserts `count` rows directly, one transaction, times counting down from `newest`.
  void insertRows(int count, std::int64_t newest) {
    std::string sql = "BEGIN;";
    for (int i = 0; i < count; ++i) {
      sql += "INSERT INTO drafts VALUES ('r" + std::to_string(i) + "', " +
             std::to_string(newest - i) + ", 'email', 'direct', 'in', 'out', 'openai');";
    }
    exec(dbPath(), sql + "COMMIT;");
  }

  std::atomic<std::int64_t> clock_{kNow};
};

TEST_F(HistoryStore, OpeningCreatesTheFolderAndAPrivateDatabase) {
  ASSERT_FALSE(PathExists(dataDir_));
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(ModeOf(dataDir_), 0700u);
  EXPECT_EQ(ModeOf(dbPath()), 0600u);
  EXPECT_TRUE(list(*store, 100).empty());

  exec(dbPath(), "SELECT id, created_at, target_id, tone_id, input_snippet, output_text, "
                 "provider_id FROM drafts; SELECT 1 FROM sqlite_master WHERE type = 'index' "
                 "AND name = 'idx_drafts_created_at';");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(HistoryStore, RecordsTheRequestAsReceivedAndListsIt) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Record(request("message-reply", "casual", "\n\n  See you at 5?\n"),
                            "Sure, 5 works.", ProviderID("anthropic")));
  auto entries = list(*store, 10);
  ASSERT_EQ(entries.size(), 1u);
  const Entry& e = entries[0];
  EXPECT_EQ(e.ID.size(), 12u);
  EXPECT_EQ(e.ID.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(e.CreatedAt, kNow);
  EXPECT_EQ(e.TargetID, "message-reply");
  EXPECT_EQ(e.ToneID, "casual"); // kept as requested, even outside the tone table
  EXPECT_EQ(e.InputSnippet, "\n\n  See you at 5?\n");
  EXPECT_EQ(e.OutputText, "Sure, 5 works.");
  EXPECT_EQ(e.ProviderID, "anthropic");

  EXPECT_EQ(jsonio::Write(jsonio::Encode(e), jsonio::Layout::Compact),
            R"({"id":")" + e.ID +
                R"(","createdAt":1780000000000,"targetId":"message-reply","toneId":"casual",)"
                R"("inputSnippet":"\n\n  See you at 5?\n","outputText":"Sure, 5 works.",)"
                R"("providerId":"anthropic"})");
}

TEST_F(HistoryStore, LongMultiByteInputIsCutAtFiveHundredCharacters) {
  auto store = open();
  ASSERT_TRUE(store);
  std::string input;
  for (int i = 0; i < 600; ++i) {
    input += "ü";
  }
  ASSERT_TRUE(store->Record(request("email", "fingerprint", input), std::string(20000, 'x'),
                            ProviderID("openai")));
  auto entries = list(*store, 1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].InputSnippet, input.substr(0, 1000) + "…");
  EXPECT_EQ(entries[0].OutputText.size(), 20000u);
}

TEST_F(HistoryStore, ListLimitsOutsideTheRangeMeanOneHundred) {
  auto store = open();
  ASSERT_TRUE(store);
  insertRows(501, kNow);
  struct Case {
    int limit;
    std::size_t rows;
  };
  for (Case c :
       {Case{0, 100}, Case{-5, 100}, Case{501, 100}, Case{1, 1}, Case{500, 500}, Case{100, 100}}) {
    SCOPED_TRACE(c.limit);
    auto entries = list(*store, c.limit);
    ASSERT_EQ(entries.size(), c.rows);
    EXPECT_EQ(entries.front().ID, "r0");
    EXPECT_EQ(entries.back().CreatedAt, kNow - static_cast<std::int64_t>(c.rows) + 1);
  }
}

TEST_F(HistoryStore, SameMillisecondListsLaterRecordFirst) {
  auto store = open();
  ASSERT_TRUE(store);
  for (const char* output : {"first", "second", "third"}) {
    ASSERT_TRUE(store->Record(request("email", "direct", "in"), output, ProviderID("xai")));
  }
  clock_ = kNow - 1; // an older time recorded last still lists last
  ASSERT_TRUE(store->Record(request("email", "direct", "in"), "older", ProviderID("xai")));
  std::vector<std::string> outputs;
  for (const Entry& e : list(*store, 10)) {
    outputs.push_back(e.OutputText);
  }
  EXPECT_EQ(outputs, (std::vector<std::string>{"third", "second", "first", "older"}));
}

TEST_F(HistoryStore, ReopeningPurgesRowsOlderThanThirtyDays) {
  ASSERT_TRUE(open());
  exec(dbPath(), "INSERT INTO drafts VALUES ('old31', " + std::to_string(kNow - 31 * kDay) +
                     ", 'email', 'direct', 'a', 'b', 'openai');"
                     "INSERT INTO drafts VALUES ('edge30', " +
                     std::to_string(kNow - 30 * kDay) +
                     ", 'email', 'direct', 'a', 'b', 'openai');"
                     "INSERT INTO drafts VALUES ('old30plus', " +
                     std::to_string(kNow - 30 * kDay - 1) +
                     ", 'email', 'direct', 'a', 'b', 'openai');"
                     "INSERT INTO drafts VALUES ('new29', " +
                     std::to_string(kNow - 29 * kDay) +
                     ", 'email', 'direct', 'a', 'b', 'openai');");
  auto reopened = open(kNow);
  ASSERT_TRUE(reopened);
  std::vector<std::string> ids;
  for (const Entry& e : list(*reopened, 10)) {
    ids.push_back(e.ID);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"new29", "edge30"}));
}

TEST_F(HistoryStore, ClearEmptiesTheTableAndRecordingGoesOn) {
  auto store = open();
  ASSERT_TRUE(store);
  insertRows(3, kNow);
  ASSERT_TRUE(store->Clear());
  EXPECT_TRUE(list(*store, 100).empty());
  EXPECT_TRUE(PathExists(dbPath()));
  ASSERT_TRUE(store->Record(request("email", "direct", "in"), "after", ProviderID("qwen")));
  auto entries = list(*store, 100);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].OutputText, "after");
}

TEST_F(HistoryStore, ConcurrentRecordsAllLand) {
  auto store = open();
  ASSERT_TRUE(store);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (!store->Record(request("email", "direct", "in"), "out", ProviderID("openai"))) {
          ++failures;
        }
        if (!store->List(5)) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(failures, 0);
  std::set<std::string> ids;
  for (const Entry& e : list(*store, 500)) {
    ids.insert(e.ID);
  }
  EXPECT_EQ(ids.size(), 100u);
}

TEST_F(HistoryStore, ClosedStoreRefusesWork) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Close());
  EXPECT_TRUE(store->Close());
  auto recorded = store->Record(request("email", "direct", "in"), "out", ProviderID("openai"));
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().message(), "history: record: database is closed");
  EXPECT_EQ(store->List(10).error().message(), "history: list: database is closed");
  EXPECT_EQ(store->Clear().error().message(), "history: clear: database is closed");
}

TEST_F(HistoryStore, UnusablePlacesFailWithTheStepAndLeaveFilesAlone) {
  struct Case {
    const char* why;
    bool makeFolder;
    std::function<void(const std::string& dir)> arrange;
    const char* prefix;
  };
  const Case cases[] = {
      {"database file is a folder", true,
       [](const std::string& dir) { ASSERT_EQ(::mkdir((dir + "/history.db").c_str(), 0755), 0); },
       "history: open db: "},
      {"database file is not a database", true,
       [](const std::string& dir) { WriteText(dir + "/history.db", std::string(4096, 'z')); },
       "history: open db: "},
      {"data folder is a file", false,
       [](const std::string& dir) { WriteText(dir, "not a folder"); },
       "history: create config dir: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::TempDir temp;
    std::string dir = temp / "data";
    if (c.makeFolder) {
      ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    }
    c.arrange(dir);
    const bool isFile = std::filesystem::is_regular_file(dir + "/history.db");
    std::string before = isFile ? ReadText(dir + "/history.db") : "";
    auto store = NewStore(dir);
    ASSERT_FALSE(store);
    EXPECT_TRUE(store.error().message().starts_with(c.prefix)) << store.error().message();
    EXPECT_GT(store.error().message().size(), std::string_view(c.prefix).size());
    if (isFile) {
      EXPECT_EQ(ReadText(dir + "/history.db"), before);
    }
  }
}

TEST_F(HistoryStore, ForeignTableWithNullsFailsTheScan) {
  ASSERT_EQ(::mkdir((temp_ / "config").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dataDir_.c_str(), 0755), 0);
  exec(dbPath(), "CREATE TABLE drafts (id TEXT PRIMARY KEY, created_at INTEGER, target_id TEXT, "
                 "tone_id TEXT, input_snippet TEXT, output_text TEXT, provider_id TEXT);"
                 "INSERT INTO drafts VALUES ('x', 1, 'email', 'direct', 'in', NULL, 'openai');");
  auto store = open(2);
  ASSERT_TRUE(store);
  auto entries = store->List(10);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().message(), "history: scan: column output_text is NULL");
}

} // namespace
} // namespace rillo::history

#include "history/store.hpp"
#include "temp_dir.hpp"

#include <algorithm>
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
// The columns every version of history.db has.
constexpr const char* kOldColumns = "(id, created_at, target_id, tone_id, input_snippet, "
                                    "output_text, provider_id)";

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
      sql += "INSERT INTO drafts " + std::string(kOldColumns) + " VALUES ('r" + std::to_string(i) +
             "', " + std::to_string(newest - i) + ", 'email', 'direct', 'in', 'out', 'openai');";
    }
    exec(dbPath(), sql + "COMMIT;");
  }

  // Ids of the drafts a search finds, in its order.
  std::vector<std::string> found(Store& store, const Filter& filter) {
    auto matches = store.Search(filter, 500);
    EXPECT_TRUE(matches) << matches.error().message();
    std::vector<std::string> ids;
    for (const Match& m : matches ? *matches : std::vector<Match>{}) {
      ids.push_back(m.Draft.ID);
    }
    return ids;
  }

  // Fails the test when the full-text index differs from the table.
  void expectIndexInStep() {
    exec(dbPath(), "INSERT INTO drafts_fts(drafts_fts, rank) VALUES ('integrity-check', 1);");
  }

  Entry draft(const char* id, std::int64_t createdAt, const char* input, const char* output) {
    return Entry{id, createdAt, "email", "direct", input, output, "openai", "", "", "", false};
  }

  std::atomic<std::int64_t> clock_{kNow};
};

using Ids = std::vector<std::string>;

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

  EXPECT_EQ(
      jsonio::Write(jsonio::Encode(e), jsonio::Layout::Compact),
      R"({"id":")" + e.ID +
          R"(","createdAt":1780000000000,"targetId":"message-reply","toneId":"casual",)"
          R"("inputSnippet":"\n\n  See you at 5?\n","outputText":"Sure, 5 works.",)"
          R"("providerId":"anthropic","personaId":"","personaName":"","model":"","kept":false})");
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
  exec(dbPath(),
       "INSERT INTO drafts " + std::string(kOldColumns) + " VALUES ('old31', " +
           std::to_string(kNow - 31 * kDay) +
           ", 'email', 'direct', 'a', 'b', 'openai');"
           "INSERT INTO drafts " +
           std::string(kOldColumns) + " VALUES ('edge30', " + std::to_string(kNow - 30 * kDay) +
           ", 'email', 'direct', 'a', 'b', 'openai');"
           "INSERT INTO drafts " +
           std::string(kOldColumns) + " VALUES ('old30plus', " +
           std::to_string(kNow - 30 * kDay - 1) +
           ", 'email', 'direct', 'a', 'b', 'openai');"
           "INSERT INTO drafts " +
           std::string(kOldColumns) + " VALUES ('new29', " + std::to_string(kNow - 29 * kDay) +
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
                 "INSERT INTO drafts " +
                     std::string(kOldColumns) +
                     " VALUES ('x', 1, 'email', 'direct', 'in', NULL, 'openai');");
  auto store = open(2);
  ASSERT_TRUE(store);
  auto entries = store->List(10);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().message(), "history: scan: column output_text is NULL");
}

TEST_F(HistoryStore, MigrationKeepsEveryRowOfTodaysFileAndIndexesIt) {
  ASSERT_EQ(::mkdir((temp_ / "config").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dataDir_.c_str(), 0700), 0);
  // The file as the program before these columns wrote it.
  exec(dbPath(), "CREATE TABLE drafts (id TEXT PRIMARY KEY, created_at INTEGER NOT NULL, "
                 "target_id TEXT NOT NULL, tone_id TEXT NOT NULL, input_snippet TEXT NOT NULL, "
                 "output_text TEXT NOT NULL, provider_id TEXT NOT NULL);"
                 "CREATE INDEX idx_drafts_created_at ON drafts(created_at DESC);"
                 "INSERT INTO drafts VALUES ('a', " +
                     std::to_string(kNow - 2) +
                     ", 'email', 'direct', 'Lunch at the café?', 'Yes, noon.', 'openai');"
                     "INSERT INTO drafts VALUES ('b', " +
                     std::to_string(kNow - 1) +
                     ", 'social-post', 'casual', 'launch day', 'We shipped!', 'xai');");
  auto store = open();
  ASSERT_TRUE(store);
  auto entries = list(*store, 10);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (Entry{"b", kNow - 1, "social-post", "casual", "launch day", "We shipped!",
                               "xai", "", "", "", false}));
  EXPECT_EQ(entries[1].ID, "a");
  EXPECT_EQ(found(*store, {"cafe", "", "", ""}), Ids{"a"});
  expectIndexInStep();

  // A program that knows only the old columns still writes rows the index sees.
  exec(dbPath(), "INSERT INTO drafts " + std::string(kOldColumns) + " VALUES ('c', " +
                     std::to_string(kNow) +
                     ", 'email', 'direct', 'old program', 'still indexed', 'openai');");
  EXPECT_EQ(found(*store, {"indexed", "", "", ""}), Ids{"c"});

  // Opening again migrates nothing twice.
  ASSERT_TRUE(store->Close());
  auto reopened = open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(list(*reopened, 10).size(), 3u);
  expectIndexInStep();
}

TEST_F(HistoryStore, IndexStaysInStepWithEveryOperation) {
  auto store = open();
  ASSERT_TRUE(store);
  const Origin origin{ProviderID("anthropic"), "claude-x", "work", "Work"};
  ASSERT_TRUE(
      store->Record(request("email", "direct", "quarterly numbers"), "Numbers attached.", origin));
  ASSERT_TRUE(store->Restore(draft("old", kNow - 40 * kDay, "ancient numbers", "gone soon")));
  ASSERT_TRUE(store->Restore(draft("keep", kNow - 40 * kDay, "kept numbers", "stays")));
  ASSERT_TRUE(store->SetKept("keep", Keep::Yes));
  expectIndexInStep();
  EXPECT_EQ(found(*store, {"numbers", "", "", ""}).size(), 3u);

  auto deleted = store->Delete("old");
  ASSERT_TRUE(deleted) << deleted.error().message();
  expectIndexInStep();
  EXPECT_EQ(found(*store, {"ancient", "", "", ""}), Ids{});
  ASSERT_TRUE(store->Restore(*deleted));
  expectIndexInStep();
  EXPECT_EQ(found(*store, {"ancient", "", "", ""}), Ids{"old"});

  // The clean-up at opening removes the old row and its words, not the kept one.
  ASSERT_TRUE(store->Close());
  store = open();
  ASSERT_TRUE(store);
  expectIndexInStep();
  EXPECT_EQ(found(*store, {"ancient", "", "", ""}), Ids{});
  EXPECT_EQ(found(*store, {"kept", "", "", ""}), Ids{"keep"});

  ASSERT_TRUE(store->Clear());
  expectIndexInStep();
  EXPECT_EQ(found(*store, {"numbers", "", "", ""}), Ids{});
}

TEST_F(HistoryStore, KeptDraftsSurviveTheCleanUpUntilLetGo) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Restore(draft("kept", kNow - 10 * kDay, "in", "out")));
  ASSERT_TRUE(store->Restore(draft("plain", kNow - 10 * kDay - 1, "in", "out")));
  ASSERT_TRUE(store->SetKept("kept", Keep::Yes));

  ASSERT_TRUE(store->Close());
  store = open(kNow + 25 * kDay); // both are 35 days old now
  ASSERT_TRUE(store);
  auto entries = list(*store, 10);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].ID, "kept");
  EXPECT_TRUE(entries[0].Kept);

  ASSERT_TRUE(store->SetKept("kept", Keep::No));
  ASSERT_TRUE(store->Close());
  store = open(kNow + 25 * kDay);
  ASSERT_TRUE(store);
  EXPECT_TRUE(list(*store, 10).empty());
}

TEST_F(HistoryStore, DeleteReturnsTheDraftAndRestorePutsItBackAsItWas) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Record(request("email", "direct", "first"), "one",
                            Origin{ProviderID("openai"), "gpt-x", "work", "Work"}));
  ASSERT_TRUE(store->SetKept(list(*store, 1)[0].ID, Keep::Yes));
  const Entry before = list(*store, 1)[0];

  auto deleted = store->Delete(before.ID);
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(*deleted, before);
  EXPECT_TRUE(list(*store, 10).empty());
  ASSERT_TRUE(store->Restore(*deleted));
  EXPECT_EQ(list(*store, 10), std::vector<Entry>{before});

  // Bad requests fail clearly and change nothing.
  auto again = store->Restore(before);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "history: restore: UNIQUE constraint failed: drafts.id");
  auto unknown = store->Delete("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "history: delete: no draft with id \"nope\"");
  EXPECT_TRUE(unknown.error().Is(ErrorKind::NotExist));
  auto keepUnknown = store->SetKept("nope", Keep::Yes);
  ASSERT_FALSE(keepUnknown);
  EXPECT_EQ(keepUnknown.error().message(), "history: keep: no draft with id \"nope\"");
  Entry noID = before;
  noID.ID.clear();
  EXPECT_EQ(store->Restore(noID).error().message(), "history: restore: the draft has no id");
  EXPECT_EQ(list(*store, 10), std::vector<Entry>{before});
}

TEST_F(HistoryStore, FiltersNarrowByTargetToneAndPersona) {
  auto store = open();
  ASSERT_TRUE(store);
  struct Row {
    const char* id;
    const char* target;
    const char* tone;
    const char* persona;
  };
  std::int64_t at = kNow - 100;
  for (Row r :
       {Row{"e-d-work", "email", "direct", "work"}, Row{"e-c-home", "email", "casual", "home"},
        Row{"s-d-home", "social-post", "direct", "home"},
        Row{"s-c-none", "social-post", "casual", ""}}) {
    Entry e = draft(r.id, at++, "plan", "draft");
    e.TargetID = r.target;
    e.ToneID = r.tone;
    e.PersonaID = r.persona;
    ASSERT_TRUE(store->Restore(e));
  }
  struct Case {
    Filter filter;
    Ids ids;
  };
  const Case cases[] = {
      {{"", "", "", ""}, {"s-c-none", "s-d-home", "e-c-home", "e-d-work"}},
      {{"", "email", "", ""}, {"e-c-home", "e-d-work"}},
      {{"", "", "direct", ""}, {"s-d-home", "e-d-work"}},
      {{"", "", "", "home"}, {"s-d-home", "e-c-home"}},
      {{"", "social-post", "casual", ""}, {"s-c-none"}},
      {{"plan", "email", "direct", "work"}, {"e-d-work"}},
      {{"", "email", "", "nobody"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.TargetID + "/" + c.filter.ToneID + "/" + c.filter.PersonaID);
    auto ids = found(*store, c.filter);
    if (!c.filter.Text.empty()) {
      std::sort(ids.begin(), ids.end()); // ranked: equal scores in any order
    }
    EXPECT_EQ(ids, c.ids);
  }
}

// A common word is ranked among its newest 500 drafts only, best first and
// newest first among equals, whether a filter is set or not: the oldest
// draft holds the word most often but is past the cap.
TEST_F(HistoryStore, ManyMatchesRankTheNewestFiveHundredBestFirst) {
  auto store = open();
  ASSERT_TRUE(store);
  constexpr int kRows = 600;
  std::string sql = "BEGIN;";
  std::vector<std::pair<int, std::string>> newest; // (hits, id), newest first
  for (int i = 0; i < kRows; ++i) {                // oldest first: row ids grow with time
    const int hits = i == 0 ? 5 : 1 + i % 4;
    std::string input;
    for (int w = 0; w < 5; ++w) {
      input += w < hits ? "plan " : "note ";
    }
    std::string id = "r" + std::to_string(i);
    sql += "INSERT INTO drafts " + std::string(kOldColumns) + " VALUES ('" + id + "', " +
           std::to_string(kNow - kRows + i) + ", 'email', 'direct', '" + input +
           "', 'out', 'openai');";
    if (i >= kRows - 500) {
      newest.insert(newest.begin(), {hits, id});
    }
  }
  exec(dbPath(), sql + "COMMIT;");
  std::stable_sort(newest.begin(), newest.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  Ids expected;
  for (const auto& [hits, id] : newest) {
    expected.push_back(id);
  }
  EXPECT_EQ(found(*store, {"plan", "", "", ""}), expected);
  EXPECT_EQ(found(*store, {"plan", "email", "direct", ""}), expected);
}

TEST_F(HistoryStore, PersonasAreTheRecordedOnesUnderTheirNewestName) {
  auto store = open();
  ASSERT_TRUE(store);
  struct Row {
    const char* id;
    std::int64_t at;
    const char* persona;
    const char* name;
  };
  for (Row r : {Row{"a", kNow - 5, "work", "Work"}, Row{"b", kNow - 4, "home", "Home"},
                Row{"c", kNow - 3, "work", "Job"}, Row{"d", kNow - 2, "", ""},
                Row{"e", kNow - 6, "work", "Office"}}) {
    Entry e = draft(r.id, r.at, "in", "out");
    e.PersonaID = r.persona;
    e.PersonaName = r.name;
    ASSERT_TRUE(store->Restore(e));
  }
  auto seen = store->Personas();
  ASSERT_TRUE(seen) << seen.error().message();
  EXPECT_EQ(*seen, (std::vector<PersonaSeen>{{"home", "Home"}, {"work", "Job"}}));
  ASSERT_TRUE(store->Close());
  EXPECT_EQ(store->Personas().error().message(), "history: personas: database is closed");
}

TEST_F(HistoryStore, SearchMatchesPrefixesAcrossAccentsRanksAndMarks) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Restore(draft("once", kNow - 3, "Meeting at the Café", "See you there")));
  ASSERT_TRUE(store->Restore(draft("twice", kNow - 2, "café café plans", "cafe again")));
  ASSERT_TRUE(store->Restore(draft("other", kNow - 1, "Zürich trip", "Grüße")));

  EXPECT_EQ(found(*store, {"CAFE", "", "", ""}), (Ids{"twice", "once"})); // more hits first
  EXPECT_EQ(found(*store, {"zur", "", "", ""}), Ids{"other"});
  EXPECT_EQ(found(*store, {"grüße trip zur", "", "", ""}),
            Ids{"other"}); // the last word is a prefix
  EXPECT_EQ(found(*store, {"zur trip", "", "", ""}), Ids{});
  EXPECT_EQ(found(*store, {"caf zur", "", "", ""}), Ids{});

  auto matches = store->Search({"meeting caf", "", "", ""}, 10);
  ASSERT_TRUE(matches);
  ASSERT_EQ(matches->size(), 1u);
  EXPECT_EQ((*matches)[0].InputMarked, "\x02Meeting\x03 at the \x02"
                                       "Café\x03");
  EXPECT_EQ((*matches)[0].OutputMarked, "See you there");
  auto plain = store->Search({"", "", "", ""}, 1);
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)[0].InputMarked, "");
}

TEST_F(HistoryStore, HostileSearchTextIsTakenAsWords) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Restore(draft("quote", kNow - 4, "she said \"near\" twice", "ok")));
  ASSERT_TRUE(store->Restore(draft("col", kNow - 3, "input_snippet: literally", "ok")));
  ASSERT_TRUE(store->Restore(draft("minus", kNow - 2, "x - y AND z OR w NOT v", "ok")));
  ASSERT_TRUE(store->Restore(draft("star", kNow - 1, "five * stars", "ok")));
  struct Case {
    const char* text;
    Ids ids; // sorted
  };
  const Case cases[] = {
      {"\"", {"col", "minus", "quote", "star"}}, // no words: everything, newest first sorted
      {"", {"col", "minus", "quote", "star"}},
      {"   \t ", {"col", "minus", "quote", "star"}},
      {"*", {"col", "minus", "quote", "star"}},
      {"-", {"col", "minus", "quote", "star"}},
      {"NEAR(", {"quote"}},
      {"NEAR(a b)", {}},
      {"\"near", {"quote"}},
      {"said\"", {"quote"}},
      {"input_snippet:literally", {"col"}},
      {"output_text:ok", {}},
      {"x - y", {"minus"}},
      {"AND", {"minus"}},
      {"OR NOT", {"minus"}},
      {"five*", {"star"}},
      {"^five", {"star"}},
      {"{input_snippet} : five", {}},
      {"{input_snippet} : literally", {"col"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ids = found(*store, {c.text, "", "", ""});
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids);
  }
}

// Long and repetitive queries find what their words find, over many drafts
// each holding the word many times (where every repeat of a word once cost a
// pass over its rows, and marking compared every pair).
TEST_F(HistoryStore, LongRepetitiveQueriesFindTheirWords) {
  auto store = open();
  ASSERT_TRUE(store);
  std::string hellos;
  while (hellos.size() < 10000) {
    hellos += "hello ";
  }
  std::string nears;
  for (int i = 0; i < 3000; ++i) {
    nears += "NEAR( ";
  }
  for (int i = 0; i < 300; ++i) {
    const std::string id = "d" + std::to_string(i);
    const std::string input = i % 2 == 0 ? hellos : "hello near there";
    ASSERT_TRUE(store->Restore(
        draft(id.c_str(), kNow - 1000 + i, input.c_str(), i % 3 == 0 ? "near" : "far")));
  }
  auto hello = store->Search({hellos, "", "", ""}, 500);
  ASSERT_TRUE(hello) << hello.error().message();
  EXPECT_EQ(hello->size(), 300u);
  auto near = store->Search({nears, "", "", ""}, 500);
  ASSERT_TRUE(near) << near.error().message();
  EXPECT_EQ(near->size(), 200u); // "near" in 150 inputs and in 50 more outputs
}

} // namespace
} // namespace rillo::history
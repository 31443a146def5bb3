#include "history/store.hpp"

#include "appdir/appdir.hpp"
#include "history/mark.hpp"
#include "history/rank.hpp"
#include "history/util.hpp"
#include "platform/fs.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <sqlite3.h>
#include <unordered_map>

namespace rillo::history {

namespace {

constexpr const char* kFileName = "history.db";

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS drafts (
  id TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL,
  target_id TEXT NOT NULL,
  tone_id TEXT NOT NULL,
  input_snippet TEXT NOT NULL,
  output_text TEXT NOT NULL,
  provider_id TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_drafts_created_at ON drafts(created_at DESC);
)sql";

// Version 1 adds what a draft came from, the keep flag and the full-text
// index. The prefix indexes let a typed word's prefix be read newest first and
// stop early, where otherwise the lists of every word it starts are merged
// whole; they cost about half the index again on disk. Columns are only added, with defaults, so
// that a program that knows version 0 still reads and writes the table; the triggers keep the index
// in step with its writes too.
constexpr const char* kMigrateToVersion1 = R"sql(
ALTER TABLE drafts ADD COLUMN persona_id TEXT NOT NULL DEFAULT '';
ALTER TABLE drafts ADD COLUMN persona_name TEXT NOT NULL DEFAULT '';
ALTER TABLE drafts ADD COLUMN model TEXT NOT NULL DEFAULT '';
ALTER TABLE drafts ADD COLUMN kept INTEGER NOT NULL DEFAULT 0;
CREATE VIRTUAL TABLE drafts_fts USING fts5(
  input_snippet, output_text, content='drafts', content_rowid='rowid',
  tokenize='unicode61 remove_diacritics 2', prefix='2 3 4 5 6 7 8');
CREATE TRIGGER drafts_fts_insert AFTER INSERT ON drafts BEGIN
  INSERT INTO drafts_fts(rowid, input_snippet, output_text)
    VALUES (new.rowid, new.input_snippet, new.output_text);
END;
CREATE TRIGGER drafts_fts_delete AFTER DELETE ON drafts BEGIN
  INSERT INTO drafts_fts(drafts_fts, rowid, input_snippet, output_text)
    VALUES ('delete', old.rowid, old.input_snippet, old.output_text);
END;
CREATE TRIGGER drafts_fts_update AFTER UPDATE OF input_snippet, output_text ON drafts BEGIN
  INSERT INTO drafts_fts(drafts_fts, rowid, input_snippet, output_text)
    VALUES ('delete', old.rowid, old.input_snippet, old.output_text);
  INSERT INTO drafts_fts(rowid, input_snippet, output_text)
    VALUES (new.rowid, new.input_snippet, new.output_text);
END;
INSERT INTO drafts_fts(drafts_fts) VALUES ('rebuild');
PRAGMA user_version = 1;
)sql";

// Version 2 indexes the personas, so that the history's persona filter is read
// from the index alone instead of every draft's text.
constexpr const char* kMigrateToVersion2 = R"sql(
CREATE INDEX IF NOT EXISTS idx_drafts_persona ON drafts(persona_id, created_at, persona_name);
PRAGMA user_version = 2;
)sql";

// Version 3 keeps what a refinement asked and the draft it refined, and
// indexes what was asked too: the index is made again with that column (a
// program that knows version 2 still reads and writes the table, and marks
// the first two columns as before).
constexpr const char* kMigrateToVersion3 = R"sql(
ALTER TABLE drafts ADD COLUMN instruction TEXT NOT NULL DEFAULT '';
ALTER TABLE drafts ADD COLUMN refines_id TEXT NOT NULL DEFAULT '';
DROP TRIGGER IF EXISTS drafts_fts_insert;
DROP TRIGGER IF EXISTS drafts_fts_delete;
DROP TRIGGER IF EXISTS drafts_fts_update;
DROP TABLE IF EXISTS drafts_fts;
CREATE VIRTUAL TABLE drafts_fts USING fts5(
  input_snippet, output_text, instruction, content='drafts', content_rowid='rowid',
  tokenize='unicode61 remove_diacritics 2', prefix='2 3 4 5 6 7 8');
CREATE TRIGGER drafts_fts_insert AFTER INSERT ON drafts BEGIN
  INSERT INTO drafts_fts(rowid, input_snippet, output_text, instruction)
    VALUES (new.rowid, new.input_snippet, new.output_text, new.instruction);
END;
CREATE TRIGGER drafts_fts_delete AFTER DELETE ON drafts BEGIN
  INSERT INTO drafts_fts(drafts_fts, rowid, input_snippet, output_text, instruction)
    VALUES ('delete', old.rowid, old.input_snippet, old.output_text, old.instruction);
END;
CREATE TRIGGER drafts_fts_update AFTER UPDATE OF input_snippet, output_text, instruction ON drafts
BEGIN
  INSERT INTO drafts_fts(drafts_fts, rowid, input_snippet, output_text, instruction)
    VALUES ('delete', old.rowid, old.input_snippet, old.output_text, old.instruction);
  INSERT INTO drafts_fts(rowid, input_snippet, output_text, instruction)
    VALUES (new.rowid, new.input_snippet, new.output_text, new.instruction);
END;
INSERT INTO drafts_fts(drafts_fts) VALUES ('rebuild');
PRAGMA user_version = 3;
)sql";

#define RILLO_HISTORY_COLUMNS                                                                      \
  "d.id, d.created_at, d.target_id, d.tone_id, d.input_snippet, d.output_text, d.provider_id, "    \
  "d.persona_id, d.persona_name, d.model, d.kept, d.instruction, d.refines_id"

constexpr const char* kInsert =
    "INSERT INTO drafts (id, created_at, target_id, tone_id, input_snippet, output_text, "
    "provider_id, persona_id, persona_name, model, kept, instruction, refines_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
// rowid grows with every insert, so it orders rows of the same millisecond.
constexpr const char* kList = "SELECT " RILLO_HISTORY_COLUMNS
                              " FROM drafts d ORDER BY d.created_at DESC, d.rowid DESC LIMIT ?1";
constexpr const char* kBrowse =
    "SELECT " RILLO_HISTORY_COLUMNS ", '', '' FROM drafts d "
    "WHERE (?2 = '' OR d.target_id = ?2) AND (?3 = '' OR d.tone_id = ?3) "
    "AND (?4 = '' OR d.persona_id = ?4) "
    "ORDER BY d.created_at DESC, d.rowid DESC LIMIT ?1";
// A search ranks first, over row ids and scores only, and then reads and marks
// just the rows it shows: marking re-reads and re-tokenizes a draft's text, the
// dearest step per row.
constexpr const char* kRank =
    "SELECT drafts_fts.rowid, rillo_bm25(drafts_fts) "
    "FROM drafts_fts JOIN drafts d ON d.rowid = drafts_fts.rowid "
    "WHERE drafts_fts MATCH ?5 AND (?2 = '' OR d.target_id = ?2) AND (?3 = '' OR d.tone_id = ?3) "
    "AND (?4 = '' OR d.persona_id = ?4) "
    "ORDER BY drafts_fts.rowid DESC LIMIT ?1";
// The same without a filter: the index alone, since looking up each match's
// draft only to test filters that pass everything costs as much as ranking.
constexpr const char* kRankAll = "SELECT rowid, rillo_bm25(drafts_fts) FROM drafts_fts "
                                 "WHERE drafts_fts MATCH ?5 ORDER BY rowid DESC LIMIT ?1";
constexpr const char* kMarked =
    "SELECT " RILLO_HISTORY_COLUMNS ", rillo_highlight(drafts_fts, 0, ?2, ?3), "
    "rillo_highlight(drafts_fts, 1, ?2, ?3), drafts_fts.rowid "
    "FROM drafts_fts JOIN drafts d ON d.rowid = drafts_fts.rowid "
    "WHERE drafts_fts MATCH ?1 AND drafts_fts.rowid BETWEEN ?4 AND ?5 "
    "AND +drafts_fts.rowid IN (SELECT value FROM json_each(?6))";
// Ranking every match of a common word over tens of thousands of drafts takes
// far longer than a keystroke; the newest this many are ranked instead.
constexpr std::int64_t kRankedMatches = 500;

constexpr const char* kDelete =
    "DELETE FROM drafts WHERE id = ?1 RETURNING id, created_at, target_id, tone_id, "
    "input_snippet, output_text, provider_id, persona_id, persona_name, model, kept, "
    "instruction, refines_id";
constexpr const char* kKeep = "UPDATE drafts SET kept = ?2 WHERE id = ?1";
constexpr const char* kChain = "SELECT instruction, refines_id FROM drafts WHERE id = ?1";
// A chain longer than this is shown cut; a hand-edited file could loop.
constexpr std::size_t kMaxChain = 100;
constexpr const char* kClear = "DELETE FROM drafts";
constexpr const char* kPurge = "DELETE FROM drafts WHERE created_at < ?1 AND kept = 0";

#undef RILLO_HISTORY_COLUMNS

// Where kMarked's columns after the draft's own stand.
constexpr int kInputMarkedColumn = 13;
constexpr int kOutputMarkedColumn = 14;
constexpr int kMarkedRowIDColumn = 15;

Error sqliteError(sqlite3* db) {
  return Error(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

Error closedError() {
  return Error("database is closed");
}

// Resets a cached statement when the operation that used it ends.
class StatementUse {
public:
  explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  ~StatementUse() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

private:
  sqlite3_stmt* stmt_;
};

int bindText(sqlite3_stmt* stmt, int index, std::string_view text) {
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

int clampLimit(int limit) {
  return limit >= 1 && limit <= kMaxListLimit ? limit : kDefaultListLimit;
}

// Reads one text column; NULL is refused so that a damaged row is reported.
Status readText(sqlite3_stmt* stmt, int column, std::string& out) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
    return Fail(std::string("column ") + sqlite3_column_name(stmt, column) + " is NULL");
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  out.assign(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
  return {};
}

Result<Entry> scanEntry(sqlite3_stmt* stmt) {
  Entry e;
  if (sqlite3_column_type(stmt, 1) == SQLITE_NULL) {
    return Fail("column created_at is NULL");
  }
  e.CreatedAt = sqlite3_column_int64(stmt, 1);
  for (auto [column, field] :
       {std::pair{0, &e.ID}, std::pair{2, &e.TargetID}, std::pair{3, &e.ToneID},
        std::pair{4, &e.InputSnippet}, std::pair{5, &e.OutputText}, std::pair{6, &e.ProviderID},
        std::pair{7, &e.PersonaID}, std::pair{8, &e.PersonaName}, std::pair{9, &e.Model},
        std::pair{11, &e.Instruction}, std::pair{12, &e.RefinesID}}) {
    if (auto ok = readText(stmt, column, *field); !ok) {
      return Fail(ok.error());
    }
  }
  e.Kept = sqlite3_column_int64(stmt, 10) != 0;
  return e;
}

Result<Match> scanMatch(sqlite3_stmt* stmt) {
  auto entry = scanEntry(stmt);
  if (!entry) {
    return Fail(entry.error());
  }
  Match m{std::move(*entry), {}, {}, {}};
  // Marking gives NULL for an empty text.
  for (auto [column, field] : {std::pair{kInputMarkedColumn, &m.InputMarked},
                               std::pair{kOutputMarkedColumn, &m.OutputMarked}}) {
    if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column))) {
      field->assign(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
  }
  return m;
}

// Runs the schema's statements in one transaction, so that a failed migration
// leaves the file as it was.
Status migrate(sqlite3* db) {
  auto run = [db](const char* sql) -> Status {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return Fail(sqliteError(db));
    }
    return {};
  };
  if (auto ok = run("BEGIN IMMEDIATE"); !ok) {
    return ok;
  }
  Status ok = run(kSchema);
  if (ok) {
    sqlite3_stmt* stmt = nullptr;
    int version = 0;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      version = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
    if (version < 1) {
      ok = run(kMigrateToVersion1);
    }
    if (ok && version < 2) {
      ok = run(kMigrateToVersion2);
    }
    if (ok && version < 3) {
      ok = run(kMigrateToVersion3);
    }
  }
  if (ok) {
    ok = run("COMMIT");
  }
  if (!ok) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return ok;
}

// Opens history.db with WAL and a 5-second busy time-out. The file is created
// first with owner-only access: SQLite gives its journal files the same mode.
Result<sqlite3*> openDatabase(const std::string& path) {
  if (auto ok = platform::CreateFileIfMissing(path, 0600); !ok) {
    return Fail(ok.error());
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_busy_timeout(db, 5000);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  }
  // With WAL, NORMAL still keeps the file consistent after a crash; it spares
  // each draft a disk flush (several milliseconds) at the price of the last
  // drafts on a power cut.
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  }
  // A search reads the word lists of its words and the rows it shows: for
  // common words over tens of thousands of drafts that is several megabytes,
  // and SQLite's default 2 MB cache read them again from the file on every
  // keystroke. Pages are only held once read, so a small history costs no more.
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, "PRAGMA cache_size=-32768", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    Error cause = sqliteError(db);
    sqlite3_close_v2(db);
    return Fail(std::move(cause));
  }
  if (!RegisterRank(db) || !RegisterMark(db)) {
    sqlite3_close_v2(db);
    return Fail("full-text search is not available");
  }
  return db;
}

void purgeOld(sqlite3* db, std::int64_t now) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, kPurge, -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(stmt, 1, now - kRetentionMillis);
    sqlite3_step(stmt); // a failed purge only keeps old rows a little longer
  }
  sqlite3_finalize(stmt);
}

} // namespace

std::int64_t SystemMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Result<std::shared_ptr<Store>> NewStore(const std::string& dir, Clock clock) {
  if (auto ok = platform::MakeDirs(dir, appdir::kFolderMode); !ok) {
    return Fail(Error::Prefix("history: create config dir: ", ok.error()));
  }
  auto db = openDatabase(platform::JoinPath(dir, kFileName));
  if (!db) {
    return Fail(Error::Prefix("history: open db: ", db.error()));
  }
  if (auto ok = migrate(*db); !ok) {
    sqlite3_close_v2(*db);
    return Fail(Error::Prefix("history: migrate: ", ok.error()));
  }
  purgeOld(*db, clock());
  std::shared_ptr<Store> store(new Store(dir, *db, std::move(clock)));
  if (auto ok = store->prepareStatements(); !ok) {
    return Fail(Error::Prefix("history: migrate: ", ok.error()));
  }
  return store;
}

Store::Store(std::string dir, sqlite3* db, Clock clock)
    : dir_(std::move(dir)), clock_(std::move(clock)), db_(db) {}

Store::~Store() {
  (void)Close();
}

Status Store::prepareStatements() {
  for (auto [sql, stmt] :
       {std::pair{kInsert, &insert_}, std::pair{kList, &list_}, std::pair{kClear, &clear_},
        std::pair{kBrowse, &browse_}, std::pair{kRank, &rank_}, std::pair{kRankAll, &rankAll_},
        std::pair{kMarked, &marked_}, std::pair{kDelete, &delete_}, std::pair{kInsert, &restore_},
        std::pair{kKeep, &keep_}, std::pair{kChain, &chain_}}) {
    if (sqlite3_prepare_v2(db_, sql, -1, stmt, nullptr) != SQLITE_OK) {
      return Fail(databaseError());
    }
  }
  return {};
}

void Store::finalizeStatements() {
  for (sqlite3_stmt** stmt : {&insert_, &list_, &clear_, &browse_, &rank_, &rankAll_, &marked_,
                              &delete_, &restore_, &keep_, &chain_}) {
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
  }
}

Error Store::databaseError() const {
  return sqliteError(db_);
}

Result<std::string> Store::Record(const models::GenerateRequest& request, std::string_view output,
                                  const models::ProviderID& provider) {
  return Record(request, output, Origin{provider, "", "", ""});
}

Result<std::string> Store::Record(const models::GenerateRequest& request, std::string_view output,
                                  const Origin& origin) {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) {
    return Fail(Error::Prefix("history: record: ", closedError()));
  }
  std::string snippet = Snippet(request.UserInput);
  auto id = NewID();
  if (!id) {
    return Fail(Error::Prefix("history: record: ", id.error()));
  }
  StatementUse use(insert_);
  bindText(insert_, 1, *id);
  sqlite3_bind_int64(insert_, 2, clock_());
  bindText(insert_, 3, request.Target.str());
  bindText(insert_, 4, request.Tone.str());
  bindText(insert_, 5, snippet);
  bindText(insert_, 6, output);
  bindText(insert_, 7, origin.Provider.str());
  bindText(insert_, 8, origin.PersonaID);
  bindText(insert_, 9, origin.PersonaName);
  bindText(insert_, 10, origin.Model);
  sqlite3_bind_int(insert_, 11, 0);
  // A refinement keeps what was asked, in the user's words when given. Texts
  // are bound without a copy, so they must outlive the step: no temporaries.
  const bool refined = !request.Instruction.empty();
  const std::string& asked = request.Asked.empty() ? request.Instruction : request.Asked;
  // (An empty view without data would bind NULL.)
  bindText(insert_, 12, refined ? std::string_view(asked) : std::string_view(""));
  bindText(insert_, 13, refined ? std::string_view(request.RefinesID) : std::string_view(""));
  if (sqlite3_step(insert_) != SQLITE_DONE) {
    return Fail(Error::Prefix("history: record: ", databaseError()));
  }
  return std::move(*id);
}

Result<std::vector<Entry>> Store::List(int limit) {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) {
    return Fail(Error::Prefix("history: list: ", closedError()));
  }
  StatementUse use(list_);
  sqlite3_bind_int(list_, 1, clampLimit(limit));
  std::vector<Entry> entries;
  for (;;) {
    int rc = sqlite3_step(list_);
    if (rc == SQLITE_DONE) {
      return entries;
    }
    if (rc != SQLITE_ROW) {
      return Fail(Error::Prefix("history: list: ", databaseError()));
    }
    auto entry = scanEntry(list_);
    if (!entry) {
      return Fail(Error::Prefix("history: scan: ", entry.error()));
    }
    entries.push_back(std::move(*entry));
  }
}

Result<std::vector<Match>> Store::Search(const Filter& filter, int limit) {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) {
    return Fail(Error::Prefix("history: search: ", closedError()));
  }
  auto found = searchLocked(filter, clampLimit(limit));
  if (!found) {
    return Fail(Error::Prefix("history: search: ", found.error()));
  }
  for (Match& match : *found) {
    if (auto ok = chainLocked(match); !ok) {
      return Fail(Error::Prefix("history: search: ", ok.error()));
    }
  }
  return found;
}

Status Store::chainLocked(Match& match) {
  if (match.Draft.Instruction.empty()) {
    return {};
  }
  match.Refined = {match.Draft.Instruction};
  std::string next = match.Draft.RefinesID;
  while (!next.empty() && match.Refined.size() < kMaxChain) {
    StatementUse use(chain_);
    bindText(chain_, 1, next);
    int rc = sqlite3_step(chain_);
    if (rc == SQLITE_DONE) {
      break; // the refined draft was deleted since
    }
    if (rc != SQLITE_ROW) {
      return Fail(databaseError());
    }
    std::string asked;
    if (auto ok = readText(chain_, 0, asked); !ok) {
      return ok;
    }
    if (asked.empty()) {
      break; // the first draft of the chain
    }
    std::string from;
    if (auto ok = readText(chain_, 1, from); !ok) {
      return ok;
    }
    match.Refined.insert(match.Refined.begin(), std::move(asked));
    next = std::move(from);
  }
  return {};
}

// A negative limit means every row, every match ranked.
Result<std::vector<Match>> Store::searchLocked(const Filter& filter, std::int64_t limit) {
  const std::string expression = MatchExpression(filter.Text);
  std::vector<Match> found;
  if (expression.empty()) {
    StatementUse use(browse_);
    sqlite3_bind_int64(browse_, 1, limit);
    bindText(browse_, 2, filter.TargetID);
    bindText(browse_, 3, filter.ToneID);
    bindText(browse_, 4, filter.PersonaID);
    for (;;) {
      int rc = sqlite3_step(browse_);
      if (rc == SQLITE_DONE) {
        return found;
      }
      if (rc != SQLITE_ROW) {
        return Fail(databaseError());
      }
      auto match = scanMatch(browse_);
      if (!match) {
        return Fail(match.error());
      }
      found.push_back(std::move(*match));
    }
  }

  struct Ranked {
    std::int64_t rowid;
    double score; // bm25: lower is better
  };
  std::vector<Ranked> ranked;
  {
    const bool filtered =
        !filter.TargetID.empty() || !filter.ToneID.empty() || !filter.PersonaID.empty();
    sqlite3_stmt* rank = filtered ? rank_ : rankAll_;
    StatementUse use(rank);
    sqlite3_bind_int64(rank, 1, limit < 0 ? -1 : kRankedMatches);
    if (filtered) {
      bindText(rank, 2, filter.TargetID);
      bindText(rank, 3, filter.ToneID);
      bindText(rank, 4, filter.PersonaID);
    }
    bindText(rank, 5, expression);
    for (;;) {
      int rc = sqlite3_step(rank);
      if (rc == SQLITE_DONE) {
        break;
      }
      if (rc != SQLITE_ROW) {
        return Fail(databaseError());
      }
      ranked.push_back({sqlite3_column_int64(rank, 0), sqlite3_column_double(rank, 1)});
    }
  }
  // Rows came newest first; a stable sort keeps that order among equal scores.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.score < b.score; });
  if (limit >= 0 && ranked.size() > static_cast<std::size_t>(limit)) {
    ranked.resize(static_cast<std::size_t>(limit));
  }
  if (ranked.empty()) {
    return found;
  }

  std::string rowids = "[";
  std::int64_t low = ranked.front().rowid;
  std::int64_t high = low;
  std::unordered_map<std::int64_t, std::size_t> position;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    rowids += (i > 0 ? "," : "") + std::to_string(ranked[i].rowid);
    low = std::min(low, ranked[i].rowid);
    high = std::max(high, ranked[i].rowid);
    position[ranked[i].rowid] = i;
  }
  rowids += "]";
  std::vector<std::optional<Match>> slots(ranked.size());
  StatementUse use(marked_);
  bindText(marked_, 1, expression);
  bindText(marked_, 2, kMarkStart);
  bindText(marked_, 3, kMarkEnd);
  sqlite3_bind_int64(marked_, 4, low);
  sqlite3_bind_int64(marked_, 5, high);
  bindText(marked_, 6, rowids);
  for (;;) {
    int rc = sqlite3_step(marked_);
    if (rc == SQLITE_DONE) {
      break;
    }
    if (rc != SQLITE_ROW) {
      return Fail(databaseError());
    }
    auto match = scanMatch(marked_);
    if (!match) {
      return Fail(match.error());
    }
    if (auto it = position.find(sqlite3_column_int64(marked_, kMarkedRowIDColumn));
        it != position.end()) {
      slots[it->second] = std::move(*match);
    }
  }
  found.reserve(slots.size());
  for (auto& slot : slots) {
    if (slot) { // a row deleted between the two reads by another program is left out
      found.push_back(std::move(*slot));
    }
  }
  return found;
}

Result<std::vector<PersonaSeen>> Store::Personas() {
  // The bare persona_name comes from the row holding max(created_at).
  static constexpr const char* kPersonas =
      "SELECT persona_id, persona_name, max(created_at) FROM drafts WHERE persona_id > '' "
      "GROUP BY persona_id ORDER BY persona_name, persona_id";
  std::lock_guard lock(mu_);
  if (db_ == nullptr) {
    return Fail(Error::Prefix("history: personas: ", closedError()));
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, kPersonas, -1, &stmt, nullptr) != SQLITE_OK) {
    return Fail(Error::Prefix("history: personas: ", databaseError()));
  }
  std::vector<PersonaSeen> seen;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    auto text = [stmt](int column) {
      const auto* bytes = sqlite3_column_text(stmt, column);
      return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes)) : std::string();
    };
    seen.push_back({text(0), text(1)});
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    return Fail(Error::Prefix("history: personas: ", databaseError()));
  }
  return seen;
}

Result<Entry> Store::Delete(std::string_view id) {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) {
    return Fail(Error::Prefix("history: delete: ", closedError()));
  }
  StatementUse use(delete_);
  bindText(delete_, 1, id);
  int rc = sqlite3_step(delete_);
  if (rc == SQLITE_DONE) {
    return Fail(Error("history: delete: no draft with id \"" + std::string(id) + "\"",
                      ErrorKind::NotExist));
  }
  if (rc != SQLITE_ROW) {
    return Fail(Error::Prefix("history: delete: ", databaseError()));
  }
  auto entry = scanEntry(delete_);
  // The statement must run to its end for the delete to take effect.
  rc = sqlite3_step(delete_);
  if (rc != SQLITE_DONE) {
    return Fail(Error::Prefix("history: delete: ", databaseError()));
  }
  if (!entry) {
    return Fail(Error::Prefix("history: delete: ", entry.error()));
  }
  return entry;
}

Status Store::Restore(const Entry& entry) {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) {
    return Fail(Error::Prefix("history: restore: ", closedError()));
  }
  if (entry.ID.empty()) {
    return Fail("history: restore: the draft has no id", ErrorKind::InvalidArgument);
  }
  StatementUse use(restore_);
  bindText(restore_, 1, entry.ID);
  sqlite3_bind_int64(restore_, 2, entry.CreatedAt);
  int index = 3;
  for (const std::string* text :
       {&entry.TargetID, &entry.ToneID, &entry.InputSnippet, &entry.OutputText, &entry.ProviderID,
        &entry.PersonaID, &entry.PersonaName, &entry.Model}) {
    bindText(restore_, index++, *text);
  }
  sqlite3_bind_int(restore_, 11, entry.Kept ? 1 : 0);
  bindText(restore_, 12, entry.Instruction);
  bindText(restore_, 13, entry.RefinesID);
  if (sqlite3_step(restore_) != SQLITE_DONE) {
    return Fail(Error::Prefix("history: restore: ", databaseError()));
  }
  return {};
}

Status Store::SetKept(std::string_view id, Keep keep) {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) {
    return Fail(Error::Prefix("history: keep: ", closedError()));
  }
  StatementUse use(keep_);
  bindText(keep_, 1, id);
  sqlite3_bind_int(keep_, 2, keep == Keep::Yes ? 1 : 0);
  if (sqlite3_step(keep_) != SQLITE_DONE) {
    return Fail(Error::Prefix("history: keep: ", databaseError()));
  }
  if (sqlite3_changes(db_) == 0) {
    return Fail(
        Error("history: keep: no draft with id \"" + std::string(id) + "\"", ErrorKind::NotExist));
  }
  return {};
}

Status Store::Export(const Filter& filter, ExportFormat format, const std::string& path) {
  std::vector<Entry> drafts;
  {
    std::lock_guard lock(mu_);
    if (db_ == nullptr) {
      return Fail(Error::Prefix("history: export: ", closedError()));
    }
    auto found = searchLocked(filter, -1);
    if (!found) {
      return Fail(Error::Prefix("history: export: ", found.error()));
    }
    drafts.reserve(found->size());
    for (Match& m : *found) {
      drafts.push_back(std::move(m.Draft));
    }
  }
  if (auto ok = platform::WriteFileAtomic(path, FormatExport(drafts, format), 0600); !ok) {
    return Fail(Error::Prefix("history: export: ", ok.error()));
  }
  return {};
}

Status Store::Clear() {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) {
    return Fail(Error::Prefix("history: clear: ", closedError()));
  }
  StatementUse use(clear_);
  if (sqlite3_step(clear_) != SQLITE_DONE) {
    return Fail(Error::Prefix("history: clear: ", databaseError()));
  }
  return {};
}

Status Store::Close() {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) {
    return {};
  }
  finalizeStatements();
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    Error cause = databaseError();
    sqlite3_close_v2(db_); // let SQLite finish closing once it can
    db_ = nullptr;
    return Fail(Error::Prefix("history: close: ", std::move(cause)));
  }
  db_ = nullptr;
  return {};
}

} // namespace rillo::history

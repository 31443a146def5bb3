#include "history/schema.hpp"

#include "errors/try.hpp"
#include "history/mark.hpp"
#include "history/rank.hpp"
#include "history/rows.hpp"
#include "history/statements.hpp"
#include "platform/fs.hpp"

namespace rillo::history {

namespace {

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

} // namespace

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
  RILLO_TRY(platform::CreateFileIfMissing(path, 0600));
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

} // namespace rillo::history

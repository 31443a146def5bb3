#include "history/store.hpp"

#include "appdir/appdir.hpp"
#include "history/util.hpp"
#include "platform/fs.hpp"

#include <chrono>
#include <sqlite3.h>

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

constexpr const char* kInsert =
    "INSERT INTO drafts (id, created_at, target_id, tone_id, input_snippet, output_text, "
    "provider_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// rowid grows with every insert, so it orders rows of the same millisecond.
constexpr const char* kList =
    "SELECT id, created_at, target_id, tone_id, input_snippet, output_text, provider_id "
    "FROM drafts ORDER BY created_at DESC, rowid DESC LIMIT ?1";
constexpr const char* kClear = "DELETE FROM drafts";
constexpr const char* kPurge = "DELETE FROM drafts WHERE created_at < ?1";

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
        std::pair{4, &e.InputSnippet}, std::pair{5, &e.OutputText}, std::pair{6, &e.ProviderID}}) {
    if (auto ok = readText(stmt, column, *field); !ok) {
      return Fail(ok.error());
    }
  }
  return e;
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
  if (rc != SQLITE_OK) {
    Error cause = sqliteError(db);
    sqlite3_close_v2(db);
    return Fail(std::move(cause));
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
  if (sqlite3_exec(*db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error cause = sqliteError(*db);
    sqlite3_close_v2(*db);
    return Fail(Error::Prefix("history: migrate: ", std::move(cause)));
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
       {std::pair{kInsert, &insert_}, std::pair{kList, &list_}, std::pair{kClear, &clear_}}) {
    if (sqlite3_prepare_v2(db_, sql, -1, stmt, nullptr) != SQLITE_OK) {
      return Fail(databaseError());
    }
  }
  return {};
}

void Store::finalizeStatements() {
  for (sqlite3_stmt** stmt : {&insert_, &list_, &clear_}) {
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
  }
}

Error Store::databaseError() const {
  return sqliteError(db_);
}

Status Store::Record(const models::GenerateRequest& request, std::string_view output,
                     const models::ProviderID& provider) {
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
  bindText(insert_, 7, provider.str());
  if (sqlite3_step(insert_) != SQLITE_DONE) {
    return Fail(Error::Prefix("history: record: ", databaseError()));
  }
  return {};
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

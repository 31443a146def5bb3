/*
 * Keeps drafts in an SQLite file and offers recording, listing, deleting, restoring, keeping,
 * exporting and clearing them. NewStore opens and migrates the file, then prepares the statements
 * that most operations share. Such an operation takes mu_, fails if db_ is null, binds its values
 * and steps its statement, which StatementUse resets on the way out. Close finalizes the
 * statements and sets db_ to null, after which these operations report a closed database.
 */
#include "history/store.hpp"

#include "appdir/appdir.hpp"
#include "history/rows.hpp"
#include "history/schema.hpp"
#include "history/statements.hpp"
#include "history/util.hpp"
#include "platform/fs.hpp"

#include <chrono>
#include <optional>
#include <sqlite3.h>

namespace rillo::history {

// Wall-clock time since the system clock's epoch, so that times stored in one run can be compared
// with those of a later one.
std::int64_t SystemMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The order matters: the purge and the prepared statements name columns that migrate may have to
// add first.
Result<std::shared_ptr<Store>> NewStore(const std::string& dir, Clock clock) {
  if (auto ok = platform::MakeDirs(dir, appdir::kFolderMode); !ok) {
    return Fail(Error::Prefix("history: create config dir: ", ok.error()));
  }
  auto db = openDatabase(platform::JoinPath(dir, kFileName));
  if (!db) {
    return Fail(Error::Prefix("history: open db: ", db.error()));
  }
  // No Store owns the connection yet, so it is closed by hand here. Once the Store below holds it,
  // a failure is cleaned up by the destructor.
  if (auto ok = migrate(*db); !ok) {
    sqlite3_close_v2(*db);
    return Fail(Error::Prefix("history: migrate: ", ok.error()));
  }
  // The clock is called here before it is moved into the store on the next line.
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

// insert_ and restore_ are prepared from the same SQL, so a change to the columns of kInsert must
// be followed in both Record and Restore.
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

// Must run before sqlite3_close, which refuses to close a connection that still has statements.
// Finalizing a null statement does nothing, so this also works when prepareStatements stopped
// halfway.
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

// For callers that know only the provider: the persona and model are stored as empty texts. The
// overload called here takes the lock.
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
  // The snippet and the id are locals declared before the StatementUse, so they are destroyed
  // after it has cleared the bindings that point into them.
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
  // A new draft starts as not kept, so purgeOld may delete it once the retention time has passed.
  sqlite3_bind_int(insert_, 11, 0);
  // A refinement keeps what was asked, in the user's words when given. Texts
  // are bound without a copy, so they must outlive the step: no temporaries.
  const bool refined = !request.Instruction.empty();
  // With Instruction "Make it shorter" and Asked "shorter", "shorter" is stored; with Asked empty,
  // the instruction is. Without an Instruction the draft is no refinement, and Asked and RefinesID
  // are both left out.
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
    // One row that cannot be read fails the whole list, rather than being dropped from it
    // unnoticed.
    auto entry = scanEntry(list_);
    if (!entry) {
      return Fail(Error::Prefix("history: scan: ", entry.error()));
    }
    entries.push_back(std::move(*entry));
  }
}

// Gives each persona id once, under its latest name: drafts stored for one id as "Editor" and
// later as "Chief editor" yield only "Chief editor". Drafts without a persona have an empty id,
// which the WHERE clause leaves out.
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
    // The bytes are copied at once, since the next step makes SQLite's pointer invalid. NULL
    // becomes an empty text here, where readText would fail.
    auto text = [stmt](int column) {
      const auto* bytes = sqlite3_column_text(stmt, column);
      return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes)) : std::string();
    };
    seen.push_back({text(0), text(1)});
  }
  // Finalized before rc is looked at, so that the statement is released whether the loop ended
  // normally or by an error.
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    return Fail(Error::Prefix("history: personas: ", databaseError()));
  }
  return seen;
}

// The deleted row comes back through RETURNING as a full entry, which holds what Restore needs to
// insert it again.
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
  // Read before the next step, which would make the columns invalid. A failed read is reported
  // only after that step, so the row is deleted even then.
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

// Puts a draft back with its own id, time and keep flag. An id that is still in the table breaks
// the primary key, so the insert fails and the stored draft stays unchanged.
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
  // The eight texts fill parameters 3 to 10, so their order here must be that of the columns in
  // kInsert; 11 is the keep flag.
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
  // SQLite counts a matched row even when its flag already had this value, so 0 means that no
  // draft has the id.
  if (sqlite3_changes(db_) == 0) {
    return Fail(
        Error("history: keep: no draft with id \"" + std::string(id) + "\"", ErrorKind::NotExist));
  }
  return {};
}

// Drafts are written in search order: best match first with a search text, newest first without.
// The lock covers only the reading, so formatting and writing the file do not hold up other
// operations.
Status Store::Export(const Filter& filter, ExportFormat format, const std::string& path) {
  std::vector<Entry> drafts;
  {
    std::lock_guard lock(mu_);
    if (db_ == nullptr) {
      return Fail(Error::Prefix("history: export: ", closedError()));
    }
    // The limit of -1 skips clampLimit and the cap on ranked matches, so every matching draft is
    // exported.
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
  // kClear has no condition, so drafts marked as kept are deleted too.
  StatementUse use(clear_);
  if (sqlite3_step(clear_) != SQLITE_DONE) {
    return Fail(Error::Prefix("history: clear: ", databaseError()));
  }
  return {};
}

// A second call finds db_ null and succeeds, so the destructor may run after an explicit Close.
Status Store::Close() {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) {
    return {};
  }
  finalizeStatements();
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    // The message is read first, because the connection must not be used after sqlite3_close_v2.
    Error cause = databaseError();
    sqlite3_close_v2(db_); // let SQLite finish closing once it can
    db_ = nullptr;
    return Fail(Error::Prefix("history: close: ", std::move(cause)));
  }
  db_ = nullptr;
  return {};
}

} // namespace rillo::history

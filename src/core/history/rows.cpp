/*
 * Reads the current row of a prepared statement into the store's types, and holds the helpers that
 * bind text, check limits and report errors. scanMatch builds on scanEntry, which takes its text
 * through readText. The column numbers are written out by hand, so they must stay in step with the
 * shared column list in statements.hpp and the RETURNING list of kDelete.
 */
#include "history/rows.hpp"

#include "errors/try.hpp"
#include "history/statements.hpp"

#include <utility>

namespace rillo::history {

Error sqliteError(sqlite3* db) {
  return Error(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

Error closedError() {
  return Error("database is closed");
}

// The length is passed in bytes, so the view needs no terminating zero.
int bindText(sqlite3_stmt* stmt, int index, std::string_view text) {
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// A limit out of range is replaced, not cut to the nearest bound: 0 and kMaxListLimit + 1 both
// give the default.
int clampLimit(int limit) {
  return limit >= 1 && limit <= kMaxListLimit ? limit : kDefaultListLimit;
}

Status readText(sqlite3_stmt* stmt, int column, std::string& out) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
    return Fail(std::string("column ") + sqlite3_column_name(stmt, column) + " is NULL");
  }
  // The text is fetched before its size: that call may convert the value, and sqlite3_column_bytes
  // then counts the converted bytes.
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
    RILLO_TRY(readText(stmt, column, *field));
  }
  e.Kept = sqlite3_column_int64(stmt, 10) != 0;
  return e;
}

Result<Match> scanMatch(sqlite3_stmt* stmt) {
  auto entry = RILLO_TRY(scanEntry(stmt));
  Match m{std::move(entry), {}, {}, {}};
  // Marking gives NULL for an empty text.
  for (auto [column, field] : {std::pair{kInputMarkedColumn, &m.InputMarked},
                               std::pair{kOutputMarkedColumn, &m.OutputMarked}}) {
    if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column))) {
      field->assign(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
  }
  return m;
}

} // namespace rillo::history

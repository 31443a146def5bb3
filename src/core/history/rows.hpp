#pragma once
// Reading and binding the history store's rows.

#include "history/store.hpp"

#include <sqlite3.h>
#include <string>
#include <string_view>

namespace rillo::history {

// The connection's last error; "out of memory" without a connection.
Error sqliteError(sqlite3* db);
// What an operation on a closed store fails with.
Error closedError();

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

// Binds `text` without copying it: it must outlive the statement's use.
int bindText(sqlite3_stmt* stmt, int index, std::string_view text);
// The limit when within 1..kMaxListLimit, else kDefaultListLimit.
int clampLimit(int limit);
// Reads one text column; NULL is refused so that a damaged row is reported.
Status readText(sqlite3_stmt* stmt, int column, std::string& out);
// The draft in the current row of a statement reading the draft columns.
Result<Entry> scanEntry(sqlite3_stmt* stmt);
// The same with the marked input and output after them.
Result<Match> scanMatch(sqlite3_stmt* stmt);

} // namespace rillo::history

#pragma once
// The history file and its schema.

#include "errors/error.hpp"

#include <cstdint>
#include <sqlite3.h>
#include <string>

namespace rillo::history {

inline constexpr const char* kFileName = "history.db";

// Runs the schema's statements in one transaction, so that a failed migration
// leaves the file as it was.
Status migrate(sqlite3* db);

// Opens history.db with WAL and a 5-second busy time-out. The file is created
// first with owner-only access: SQLite gives its journal files the same mode.
Result<sqlite3*> openDatabase(const std::string& path);

// Deletes the drafts older than the retention time that the user did not keep.
void purgeOld(sqlite3* db, std::int64_t now);

} // namespace rillo::history

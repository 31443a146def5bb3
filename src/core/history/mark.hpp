#pragma once
// The search's marking function, rillo_highlight(drafts_fts, column, open,
// close): FTS5's highlight() with the same output, built in one buffer where
// highlight() copies the text so far at every mark (see mark.cpp).

struct sqlite3;

namespace rillo::history {

// Adds rillo_highlight to this connection; false when FTS5 cannot be reached.
bool RegisterMark(sqlite3* db);

} // namespace rillo::history

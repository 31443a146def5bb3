#pragma once
// The search's ranking function, rillo_bm25(drafts_fts): FTS5's bm25 with its
// default constants and weights, giving the same scores, but cheaper for
// words that most drafts hold (see rank.cpp).

struct sqlite3;

namespace rillo::history {

// Adds rillo_bm25 to this connection; false when FTS5 cannot be reached.
bool RegisterRank(sqlite3* db);

} // namespace rillo::history

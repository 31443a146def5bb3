#pragma once
// The search's ranking function, rillo_bm25(drafts_fts): FTS5's bm25 with its
// default constants and weights, giving the same scores, but cheaper for
// words that most drafts hold (see rank.cpp).

struct sqlite3;
struct fts5_api;

namespace rillo::history {

// The connection's FTS5 interface, for adding functions; null without FTS5.
fts5_api* FindFts5(sqlite3* db);

// Adds rillo_bm25 to this connection; false when FTS5 cannot be reached.
bool RegisterRank(sqlite3* db);

} // namespace rillo::history

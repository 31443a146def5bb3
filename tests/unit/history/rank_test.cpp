#include "history/rank.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace rillo::history {
namespace {

// rillo_bm25 must order a search exactly as bm25 does: the same scores, to
// the last bit, for rare words, words in half the rows or more, prefixes and
// several phrases, over two columns of different lengths.
TEST(HistoryRank, ScoresAreBm25sOwn) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_TRUE(RegisterRank(db));
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE VIRTUAL TABLE t USING fts5(a, b, "
                         "tokenize='unicode61 remove_diacritics 2', prefix='2 3')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const char* kWords[] = {"deck", "numbers", "deck", "friday", "café", "deck", "numbers", "rare"};
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t(a, b) VALUES (?1, ?2)", -1, &insert, nullptr),
            SQLITE_OK);
  for (int row = 0; row < 301; ++row) {
    std::string a;
    std::string b;
    for (int w = 0; w < 1 + row % 7; ++w) {
      a += std::string(kWords[(row * 3 + w * 5) % 6]) + " ";
    }
    for (int w = 0; w < 2 + row % 11; ++w) {
      b += std::string(kWords[(row + w * w) % 8]) + " ";
    }
    sqlite3_bind_text(insert, 1, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, b.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);

  sqlite3_stmt* both = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT bm25(t), rillo_bm25(t) FROM t WHERE t MATCH ?1", -1,
                               &both, nullptr),
            SQLITE_OK);
  for (const char* query : {"\"deck\"", "\"rare\"", "\"deck\" \"numbers\"*", "\"fr\"*",
                            "\"cafe\" \"deck\"", "\"numbers\" \"rare\" \"d\"*", "\"nothing\""}) {
    SCOPED_TRACE(query);
    sqlite3_bind_text(both, 1, query, -1, SQLITE_TRANSIENT);
    int rows = 0;
    while (sqlite3_step(both) == SQLITE_ROW) {
      ++rows;
      ASSERT_EQ(sqlite3_column_double(both, 0), sqlite3_column_double(both, 1)) << "row " << rows;
    }
    sqlite3_reset(both);
    EXPECT_EQ(rows > 0, std::string(query) != "\"nothing\"");
  }
  sqlite3_finalize(both);
  sqlite3_close(db);
}

} // namespace
} // namespace rillo::history

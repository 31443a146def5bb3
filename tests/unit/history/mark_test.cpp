#include "history/mark.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>
#include <string>

namespace rillo::history {
namespace {

std::optional<std::string> textOf(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// rillo_highlight must mark exactly as highlight() does, byte for byte:
// prefixes, accents, overlapping and adjacent matches, phrases of several
// tokens, punctuation, matches at either end and empty columns, with marks of
// any length.
TEST(HistoryMark, MarksAsHighlightDoes) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_TRUE(RegisterMark(db));
  ASSERT_EQ(
      sqlite3_exec(db,
                   "CREATE TABLE c(a TEXT, b TEXT);"
                   "CREATE VIRTUAL TABLE t USING fts5(a, b, content='c', content_rowid='rowid', "
                   "tokenize='unicode61 remove_diacritics 2', prefix='2 3');",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  const char* kTexts[] = {
      "Deck deck, DECK! decks-deck",
      "Meeting at the Café — café au lait; cafe",
      "  leading spaces then deck numbers\n\nand \"quoted\" numbers.",
      "numbers deck numbers deck",
      "x-y x y xy x-y-x",
      "Zürich Grüße zur ZUR",
      "",
      "no match here at all",
      "deck",
      "日本語 deck テキスト numbers",
  };
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO c(rowid, a, b) VALUES (?1, ?2, ?3)", -1, &insert,
                               nullptr),
            SQLITE_OK);
  int row = 0;
  for (const char* a : kTexts) {
    for (const char* b : kTexts) {
      sqlite3_bind_int(insert, 1, ++row);
      sqlite3_bind_text(insert, 2, a, -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, b, -1, SQLITE_STATIC);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insert);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t(t) VALUES ('rebuild')", nullptr, nullptr, nullptr),
            SQLITE_OK);

  sqlite3_stmt* both = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT highlight(t, 0, ?2, ?3), rillo_highlight(t, 0, ?2, ?3), "
                               "highlight(t, 1, ?2, ?3), rillo_highlight(t, 1, ?2, ?3) "
                               "FROM t WHERE t MATCH ?1",
                               -1, &both, nullptr),
            SQLITE_OK);
  struct Marks {
    const char* open;
    const char* close;
  };
  for (Marks marks :
       {Marks{"\x02", "\x03"}, Marks{"<mark class=\"m\">", "</mark>"}, Marks{"", ""}}) {
    for (const char* query :
         {"\"deck\"", "\"deck\"*", "\"de\"*", "\"deck\" \"de\"*", "\"numbers\" \"deck\"",
          "\"cafe\"", "\"caf\"*", "\"x-y\"", "\"x y\" \"x\"*", "\"zur\"*", "\"gruße\"",
          "\"deck numbers\"", "\"日本語\"", "\"nothing\"", "\"at\" \"all\"*"}) {
      SCOPED_TRACE(std::string(query) + " with " + marks.open);
      sqlite3_bind_text(both, 1, query, -1, SQLITE_STATIC);
      sqlite3_bind_text(both, 2, marks.open, -1, SQLITE_STATIC);
      sqlite3_bind_text(both, 3, marks.close, -1, SQLITE_STATIC);
      int rows = 0;
      int rc = SQLITE_ROW;
      while ((rc = sqlite3_step(both)) == SQLITE_ROW) {
        ++rows;
        ASSERT_EQ(textOf(both, 0), textOf(both, 1)) << "row " << rows;
        ASSERT_EQ(textOf(both, 2), textOf(both, 3)) << "row " << rows;
      }
      ASSERT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db);
      sqlite3_reset(both);
      EXPECT_EQ(rows > 0, std::string(query) != "\"nothing\"");
    }
  }
  sqlite3_finalize(both);
  sqlite3_close(db);
}

} // namespace
} // namespace rillo::history

#include "history/rank.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sqlite3.h>
#include <vector>

namespace rillo::history {

namespace {

// bm25's constants in FTS5.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
// bm25's floor for the weight of a phrase that half the rows or more hold.
constexpr double kMinimumIDF = 1e-6;

// What one query's rows share: computed at its first row, kept as auxdata.
struct QueryData {
  double AverageLength = 0;
  std::vector<double> IDF;
  std::vector<double> Frequency; // per phrase, reused row after row
};

struct Count {
  std::int64_t Hits = 0;
  std::int64_t Enough = 0; // the count from which the weight is the floor
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* data) {
  auto& count = *static_cast<Count*>(data);
  ++count.Hits;
  // Past half the rows bm25's weight is the floor, whatever the count: the
  // rest of a common word's rows need not be read. SQLITE_DONE ends the
  // phrase's scan without an error.
  return count.Hits >= count.Enough ? SQLITE_DONE : SQLITE_OK;
}

// FTS5's bm25 reads every row holding each phrase to count them; for the
// words of most drafts that scan is nearly all of a search's time.
int queryData(const Fts5ExtensionApi* api, Fts5Context* fts, QueryData** out) {
  auto* data = static_cast<QueryData*>(api->xGetAuxdata(fts, 0));
  if (data != nullptr) {
    *out = data;
    return SQLITE_OK;
  }
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) {
    rc = api->xColumnTotalSize(fts, -1, &tokens);
  }
  if (rc != SQLITE_OK) {
    return rc;
  }
  auto made = new QueryData;
  const int phrases = api->xPhraseCount(fts);
  made->AverageLength = static_cast<double>(tokens) / static_cast<double>(rows);
  made->IDF.resize(static_cast<std::size_t>(phrases));
  made->Frequency.resize(static_cast<std::size_t>(phrases));
  for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
    // nRow <= 2 * nHit exactly when bm25's logarithm is at most zero.
    Count count{0, (rows + 1) / 2};
    rc = api->xQueryPhrase(fts, i, &count, countRow);
    if (rc == SQLITE_OK) {
      const double hits = static_cast<double>(count.Hits);
      double idf = std::log((static_cast<double>(rows) - hits + 0.5) / (hits + 0.5));
      if (idf <= 0.0) {
        idf = kMinimumIDF;
      }
      made->IDF[static_cast<std::size_t>(i)] = idf;
    }
  }
  if (rc == SQLITE_OK) {
    rc = api->xSetAuxdata(fts, made, [](void* p) { delete static_cast<QueryData*>(p); });
    made = rc == SQLITE_OK ? made : nullptr; // xSetAuxdata frees it on failure
  } else {
    delete made;
  }
  *out = made;
  return rc;
}

// Each step as bm25 takes it, so that the scores are the same doubles.
void rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int,
          sqlite3_value**) {
  QueryData* data = nullptr;
  int rc = queryData(api, fts, &data);
  // Each phrase's own positions are counted: xInstCount would first merge
  // every phrase's positions into one sorted list, which the count needs not.
  for (std::size_t i = 0; rc == SQLITE_OK && i < data->Frequency.size(); ++i) {
    Fts5PhraseIter it;
    int column = 0;
    int offset = 0;
    rc = api->xPhraseFirst(fts, static_cast<int>(i), &it, &column, &offset);
    double hits = 0.0;
    for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) {
      hits += 1.0;
    }
    data->Frequency[i] = hits;
  }
  double length = 0.0;
  if (rc == SQLITE_OK) {
    int tokens = 0;
    rc = api->xColumnSize(fts, -1, &tokens);
    length = static_cast<double>(tokens);
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  double score = 0.0;
  for (std::size_t i = 0; i < data->IDF.size(); ++i) {
    const double f = data->Frequency[i];
    score += data->IDF[i] *
             ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * length / data->AverageLength)));
  }
  sqlite3_result_double(ctx, -1.0 * score);
}

} // namespace

fts5_api* FindFts5(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return api;
}

bool RegisterRank(sqlite3* db) {
  fts5_api* api = FindFts5(db);
  return api != nullptr &&
         api->xCreateFunction(api, "rillo_bm25", nullptr, rank, nullptr) == SQLITE_OK;
}

} // namespace rillo::history

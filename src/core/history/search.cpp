/*
 * Finds drafts by text and filters, and adds to a match the requests that led to it. Without a
 * search text, one statement reads the drafts newest first. With one, a first statement yields row
 * ids and scores, these are sorted and cut to the limit, and a second statement reads and marks
 * just the rows left. The methods ending in Locked use the store's shared statements, so mu_ must
 * be held when they are called.
 */
#include "errors/try.hpp"
#include "history/rows.hpp"
#include "history/statements.hpp"
#include "history/store.hpp"

#include <algorithm>
#include <optional>
#include <sqlite3.h>
#include <unordered_map>

namespace rillo::history {

Result<std::vector<Match>> Store::Search(const Filter& filter, int limit) {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) {
    return Fail(Error::Prefix("history: search: ", closedError()));
  }
  auto found = searchLocked(filter, clampLimit(limit));
  if (!found) {
    return Fail(Error::Prefix("history: search: ", found.error()));
  }
  for (Match& match : *found) {
    if (auto ok = chainLocked(match); !ok) {
      return Fail(Error::Prefix("history: search: ", ok.error()));
    }
  }
  return found;
}

// Follows RefinesID back from draft to draft and puts each older request in front, so Refined ends
// up oldest first. If a draft asked "shorter" of one that asked "formal" of a first draft without
// an instruction, the result is {"formal", "shorter"}.
Status Store::chainLocked(Match& match) {
  if (match.Draft.Instruction.empty()) {
    return {};
  }
  match.Refined = {match.Draft.Instruction};
  std::string next = match.Draft.RefinesID;
  while (!next.empty() && match.Refined.size() < kMaxChain) {
    // Made anew in each round, so that the statement is reset before the next id is bound; SQLite
    // refuses to bind to one that is still running.
    StatementUse use(chain_);
    bindText(chain_, 1, next);
    int rc = sqlite3_step(chain_);
    if (rc == SQLITE_DONE) {
      break; // the refined draft was deleted since
    }
    if (rc != SQLITE_ROW) {
      return Fail(databaseError());
    }
    std::string asked;
    if (auto ok = readText(chain_, 0, asked); !ok) {
      return ok;
    }
    if (asked.empty()) {
      break; // the first draft of the chain
    }
    std::string from;
    if (auto ok = readText(chain_, 1, from); !ok) {
      return ok;
    }
    match.Refined.insert(match.Refined.begin(), std::move(asked));
    next = std::move(from);
  }
  return {};
}

// A negative limit means every row, every match ranked.
Result<std::vector<Match>> Store::searchLocked(const Filter& filter, std::int64_t limit) {
  const std::string expression = MatchExpression(filter.Text);
  std::vector<Match> found;
  if (expression.empty()) {
    StatementUse use(browse_);
    sqlite3_bind_int64(browse_, 1, limit);
    bindText(browse_, 2, filter.TargetID);
    bindText(browse_, 3, filter.ToneID);
    bindText(browse_, 4, filter.PersonaID);
    for (;;) {
      int rc = sqlite3_step(browse_);
      if (rc == SQLITE_DONE) {
        return found;
      }
      if (rc != SQLITE_ROW) {
        return Fail(databaseError());
      }
      auto match = RILLO_TRY(scanMatch(browse_));
      found.push_back(std::move(match));
    }
  }

  struct Ranked {
    std::int64_t rowid;
    double score; // bm25: lower is better
  };
  std::vector<Ranked> ranked;
  {
    const bool filtered =
        !filter.TargetID.empty() || !filter.ToneID.empty() || !filter.PersonaID.empty();
    sqlite3_stmt* rank = filtered ? rank_ : rankAll_;
    StatementUse use(rank);
    // To SQLite a limit of -1 means no limit. Otherwise only the newest kRankedMatches matches get
    // a score, so a better but older one beyond them is not found.
    sqlite3_bind_int64(rank, 1, limit < 0 ? -1 : kRankedMatches);
    // kRankAll does not use ?2 to ?4; the expression is ?5 in both statements.
    if (filtered) {
      bindText(rank, 2, filter.TargetID);
      bindText(rank, 3, filter.ToneID);
      bindText(rank, 4, filter.PersonaID);
    }
    bindText(rank, 5, expression);
    for (;;) {
      int rc = sqlite3_step(rank);
      if (rc == SQLITE_DONE) {
        break;
      }
      if (rc != SQLITE_ROW) {
        return Fail(databaseError());
      }
      ranked.push_back({sqlite3_column_int64(rank, 0), sqlite3_column_double(rank, 1)});
    }
  }
  // Rows came newest first; a stable sort keeps that order among equal scores.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.score < b.score; });
  // The cut must follow the sort, because the rows arrive by age and not by score.
  if (limit >= 0 && ranked.size() > static_cast<std::size_t>(limit)) {
    ranked.resize(static_cast<std::size_t>(limit));
  }
  if (ranked.empty()) {
    return found;
  }

  // For ranked row ids 7, 3 and 9 this gives "[7,3,9]" for json_each, low 3, high 9 and positions
  // 0, 1 and 2. The bounds narrow the range read from the index; the list picks the exact rows.
  std::string rowids = "[";
  std::int64_t low = ranked.front().rowid;
  std::int64_t high = low;
  std::unordered_map<std::int64_t, std::size_t> position;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    rowids += (i > 0 ? "," : "") + std::to_string(ranked[i].rowid);
    low = std::min(low, ranked[i].rowid);
    high = std::max(high, ranked[i].rowid);
    position[ranked[i].rowid] = i;
  }
  rowids += "]";
  // kMarked has no ORDER BY, so its rows may come in another order; position leads each one back
  // to the slot of its rank.
  std::vector<std::optional<Match>> slots(ranked.size());
  StatementUse use(marked_);
  bindText(marked_, 1, expression);
  bindText(marked_, 2, kMarkStart);
  bindText(marked_, 3, kMarkEnd);
  sqlite3_bind_int64(marked_, 4, low);
  sqlite3_bind_int64(marked_, 5, high);
  bindText(marked_, 6, rowids);
  for (;;) {
    int rc = sqlite3_step(marked_);
    if (rc == SQLITE_DONE) {
      break;
    }
    if (rc != SQLITE_ROW) {
      return Fail(databaseError());
    }
    auto match = RILLO_TRY(scanMatch(marked_));
    if (auto it = position.find(sqlite3_column_int64(marked_, kMarkedRowIDColumn));
        it != position.end()) {
      slots[it->second] = std::move(match);
    }
  }
  found.reserve(slots.size());
  for (auto& slot : slots) {
    if (slot) { // a row deleted between the two reads by another program is left out
      found.push_back(std::move(*slot));
    }
  }
  return found;
}

} // namespace rillo::history

#include "history/mark.hpp"

#include "history/rank.hpp"

#include <algorithm>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

namespace rillo::history {

namespace {

// A run of matched tokens, first and last token numbers; matches that overlap
// are one run, marked once.
struct Run {
  int First = 0;
  int Last = 0;
};

struct Marking {
  std::string_view Text;
  std::string_view Open;
  std::string_view Close;
  std::vector<Run> Runs;
  std::size_t Next = 0; // the run not yet closed
  int Token = 0;        // the number of the token at hand
  std::size_t Done = 0; // bytes of Text already copied
  std::string Out;
};

int markToken(void* context, int flags, const char*, int, int start, int end) {
  auto& m = *static_cast<Marking*>(context);
  // A token at the position of the one before adds no position of its own.
  if ((flags & FTS5_TOKEN_COLOCATED) != 0) {
    return SQLITE_OK;
  }
  if (m.Next == m.Runs.size()) {
    return SQLITE_DONE; // every run is marked: the rest is copied as it is
  }
  const int token = m.Token++;
  const Run& run = m.Runs[m.Next];
  const auto from = static_cast<std::size_t>(start);
  const auto to = static_cast<std::size_t>(end);
  if (token == run.First) {
    m.Out.append(m.Text.substr(m.Done, from - m.Done));
    m.Out.append(m.Open);
    m.Done = from;
  }
  if (token == run.Last) {
    m.Out.append(m.Text.substr(m.Done, to - m.Done));
    m.Out.append(m.Close);
    m.Done = to;
    ++m.Next;
  }
  return SQLITE_OK;
}

// Runs of the column's matches, in token order as xInst gives them.
int matchedRuns(const Fts5ExtensionApi* api, Fts5Context* fts, int column, std::vector<Run>& runs) {
  int instances = 0;
  int rc = api->xInstCount(fts, &instances);
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0;
    int at = 0;
    int offset = 0;
    rc = api->xInst(fts, i, &phrase, &at, &offset);
    if (rc != SQLITE_OK || at != column) {
      continue;
    }
    const int last = offset - 1 + api->xPhraseSize(fts, phrase);
    if (!runs.empty() && offset <= runs.back().Last) {
      runs.back().Last = std::max(runs.back().Last, last);
    } else {
      runs.push_back({offset, last});
    }
  }
  return rc;
}

// highlight() appends to its result with sqlite3_mprintf("%z%.*s"), copying
// the text so far at each mark: a draft holding a common word many times
// cost more to mark than to find.
void mark(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int count,
          sqlite3_value** args) {
  if (count != 3) {
    sqlite3_result_error(ctx, "wrong number of arguments to function rillo_highlight()", -1);
    return;
  }
  const int column = sqlite3_value_int(args[0]);
  Marking m;
  for (auto [arg, field] : {std::pair{args[1], &m.Open}, std::pair{args[2], &m.Close}}) {
    if (const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arg))) {
      *field = std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(arg)));
    }
  }
  const char* text = nullptr;
  int size = 0;
  int rc = api->xColumnText(fts, column, &text, &size);
  if (text != nullptr) {
    m.Text = std::string_view(text, static_cast<std::size_t>(size));
    if (rc == SQLITE_OK) {
      rc = matchedRuns(api, fts, column, m.Runs);
    }
    if (rc == SQLITE_OK) {
      m.Out.reserve(m.Text.size() + m.Runs.size() * (m.Open.size() + m.Close.size()));
      rc = api->xTokenize(fts, text, size, &m, markToken);
      rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    if (rc == SQLITE_OK) {
      m.Out.append(m.Text.substr(m.Done));
      sqlite3_result_text64(ctx, m.Out.data(), m.Out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
  }
}

} // namespace

bool RegisterMark(sqlite3* db) {
  fts5_api* api = FindFts5(db);
  return api != nullptr &&
         api->xCreateFunction(api, "rillo_highlight", nullptr, mark, nullptr) == SQLITE_OK;
}

} // namespace rillo::history

#pragma once
// The draft history: every finished draft of the desktop program, kept for 30
// days in history.db (SQLite) in the data folder. One mutex serialises all
// database work of a store; errors read "history: <step>: <database's reason>".

#include "errors/error.hpp"
#include "models/models.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace rillo::history {

// One recorded draft, as the history view receives it.
struct Entry {
  std::string ID;
  std::int64_t CreatedAt = 0; // milliseconds since the epoch
  std::string TargetID;
  std::string ToneID;
  std::string InputSnippet;
  std::string OutputText;
  std::string ProviderID;
  friend bool operator==(const Entry&, const Entry&) = default;
};

template <class Self, class Visit>
requires models::RecordOf<Self, Entry>
void VisitFields(Self& r, Visit&& visit) {
  using jsonio::Presence;
  visit("id", r.ID, Presence::Always);
  visit("createdAt", r.CreatedAt, Presence::Always);
  visit("targetId", r.TargetID, Presence::Always);
  visit("toneId", r.ToneID, Presence::Always);
  visit("inputSnippet", r.InputSnippet, Presence::Always);
  visit("outputText", r.OutputText, Presence::Always);
  visit("providerId", r.ProviderID, Presence::Always);
}

inline constexpr int kDefaultListLimit = 100;
inline constexpr int kMaxListLimit = 500;
inline constexpr std::int64_t kRetentionMillis = 30LL * 24 * 60 * 60 * 1000;

// Milliseconds since the epoch; tests give their own.
using Clock = std::function<std::int64_t()>;
std::int64_t SystemMillis();

class Store;

// Opens (creating when missing) the folder and its history.db, creates the
// table and index when missing and purges rows older than 30 days. Fails with
// "history: create config dir: …", "history: open db: …" or "history: migrate: …".
Result<std::shared_ptr<Store>> NewStore(const std::string& dir, Clock clock = SystemMillis);

class Store {
public:
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Inserts one row: a new id, the current time, the request's ids as given,
  // the input shortened (see Snippet), the output whole. "history: record: …".
  Status Record(const models::GenerateRequest& request, std::string_view output,
                const models::ProviderID& provider);

  // Newest first (same millisecond: later insert first). A limit outside
  // 1..500 means 100. "history: list: …" or "history: scan: …".
  Result<std::vector<Entry>> List(int limit);

  // Deletes every row; the file stays. "history: clear: …".
  Status Clear();

  // Closes the database; later calls fail. Closing twice succeeds.
  Status Close();

  const std::string& Directory() const { return dir_; }

private:
  friend Result<std::shared_ptr<Store>> NewStore(const std::string& dir, Clock clock);
  Store(std::string dir, sqlite3* db, Clock clock);

  Status prepareStatements();
  void finalizeStatements();
  Error databaseError() const;

  std::string dir_;
  Clock clock_;
  std::mutex mu_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* list_ = nullptr;
  sqlite3_stmt* clear_ = nullptr;
};

} // namespace rillo::history

#pragma once
// The draft history: every finished draft of the desktop program, kept for 30
// days in history.db (SQLite) in the data folder unless the user keeps it. A
// full-text index (FTS5) over input and draft follows the table through
// triggers. One mutex serialises all database work of a store; errors read
// "history: <step>: <database's reason>".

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
  // Empty for drafts recorded before these were kept: shown as unknown.
  std::string PersonaID;
  std::string PersonaName;
  std::string Model;
  bool Kept = false; // exempt from the 30-day clean-up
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
  visit("personaId", r.PersonaID, Presence::Always);
  visit("personaName", r.PersonaName, Presence::Always);
  visit("model", r.Model, Presence::Always);
  visit("kept", r.Kept, Presence::Always);
}

// Around each matched word in Match's marked texts; the page turns them into
// highlights. Control characters, so typed text hardly ever holds them.
inline constexpr std::string_view kMarkStart = "\x02";
inline constexpr std::string_view kMarkEnd = "\x03";

// One row of a search: the draft, and its texts with the matched words marked
// (both empty when the search has no words).
struct Match {
  Entry Draft;
  std::string InputMarked;
  std::string OutputMarked;
  friend bool operator==(const Match&, const Match&) = default;
};

template <class Self, class Visit>
requires models::RecordOf<Self, Match>
void VisitFields(Self& r, Visit&& visit) {
  using jsonio::Presence;
  VisitFields(r.Draft, visit);
  visit("inputMarked", r.InputMarked, Presence::Always);
  visit("outputMarked", r.OutputMarked, Presence::Always);
}

// What the history view asks for. Empty fields match everything.
struct Filter {
  std::string Text; // the user's words, all required, the last one as a word prefix
  std::string TargetID;
  std::string ToneID;
  std::string PersonaID;
};

template <class Self, class Visit>
requires models::RecordOf<Self, Filter>
void VisitFields(Self& r, Visit&& visit) {
  using jsonio::Presence;
  visit("text", r.Text, Presence::Always);
  visit("targetId", r.TargetID, Presence::Always);
  visit("toneId", r.ToneID, Presence::Always);
  visit("personaId", r.PersonaID, Presence::Always);
}

// What the history view shows for a persona, model or provider that a draft
// recorded before these were kept does not name.
inline constexpr std::string_view kUnknownLabel = "Unknown";

// A persona that drafts were written as, under the name of its newest draft:
// the history's filter offers personas deleted since.
struct PersonaSeen {
  std::string ID;
  std::string Name;
  friend bool operator==(const PersonaSeen&, const PersonaSeen&) = default;
};

template <class Self, class Visit>
requires models::RecordOf<Self, PersonaSeen>
void VisitFields(Self& r, Visit&& visit) {
  visit("id", r.ID, jsonio::Presence::Always);
  visit("name", r.Name, jsonio::Presence::Always);
}

// Where a draft came from besides its request.
struct Origin {
  models::ProviderID Provider;
  std::string Model;
  std::string PersonaID;
  std::string PersonaName;
};

enum class Keep { No, Yes };
enum class ExportFormat { Markdown, JSON };

// How much of a search's text is read: its first 500 characters, and of
// their words the first 32 different ones (the last one always counts).
inline constexpr std::size_t kMaxSearchCharacters = 500;
inline constexpr std::size_t kMaxSearchWords = 32;

// The user's words as an FTS5 query: each word quoted (inner quotes doubled),
// so no typed text is read as query syntax, and the last one a prefix. Words
// without a letter or digit are dropped, and so is a word before the last
// that came before (in any letter case); only the limits above are read, so
// that the query costs the same however long the text. Empty when no word is
// left.
std::string MatchExpression(std::string_view text);

// The export file's bytes for these drafts, in the given order.
std::string FormatExport(const std::vector<Entry>& drafts, ExportFormat format);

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
                const Origin& origin);
  // The same with persona and model unknown.
  Status Record(const models::GenerateRequest& request, std::string_view output,
                const models::ProviderID& provider);

  // Newest first (same millisecond: later insert first). A limit outside
  // 1..500 means 100. "history: list: …" or "history: scan: …".
  Result<std::vector<Entry>> List(int limit);

  // Drafts passing the filter: newest first without words; with words, the
  // newest 500 matches best match first. A limit outside 1..500 means 100.
  // "history: search: …".
  Result<std::vector<Match>> Search(const Filter& filter, int limit);

  // Every persona id recorded (unknown ones left out), by name then id.
  // "history: personas: …".
  Result<std::vector<PersonaSeen>> Personas();

  // Deletes one draft and returns it, so that Restore can undo. Fails with
  // kind NotExist for an unknown id. "history: delete: …".
  Result<Entry> Delete(std::string_view id);

  // Puts a deleted draft back as it was. "history: restore: …".
  Status Restore(const Entry& entry);

  // Keeps a draft past the 30-day clean-up, or lets it go again. Fails with
  // kind NotExist for an unknown id. "history: keep: …".
  Status SetKept(std::string_view id, Keep keep);

  // Writes every draft passing the filter, in Search's order, to `path`
  // through a temporary file and a rename. "history: export: …".
  Status Export(const Filter& filter, ExportFormat format, const std::string& path);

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
  Result<std::vector<Match>> searchLocked(const Filter& filter, std::int64_t limit);

  std::string dir_;
  Clock clock_;
  std::mutex mu_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* list_ = nullptr;
  sqlite3_stmt* clear_ = nullptr;
  sqlite3_stmt* browse_ = nullptr;
  sqlite3_stmt* rank_ = nullptr;
  sqlite3_stmt* rankAll_ = nullptr;
  sqlite3_stmt* marked_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* restore_ = nullptr;
  sqlite3_stmt* keep_ = nullptr;
};

} // namespace rillo::history

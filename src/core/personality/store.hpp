#pragma once
// The fingerprint store: one markdown file per persona, personas/<id>.md in the
// data folder, kept as raw bytes, mode 600 in a folder of mode 700. No state
// besides the folder and no locks of its own: the configuration store calls it
// under its lock wherever a fingerprint and the persona list change together.
// Ids that would leave personas/ ("../x", "a/b") fail every file operation with
// an InvalidArgument error. Errors are otherwise the system's file errors.

#include "errors/error.hpp"
#include "models/models.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace rillo::personality {

// A single fingerprint file of an earlier version, in the data folder.
enum class LegacyFile {
  Personal, // personality.md
  Team,     // team-personality.md
};

// What a take-over of a legacy file found: its text, and whether it was there.
struct LegacyTakeOver {
  std::string Text;
  bool Found = false;
};

// A fingerprint moved out of the way by a deletion that can still be undone.
// Dropping it without Commit puts the file back.
class PendingDelete {
public:
  PendingDelete(std::string path, std::string aside)
      : path_(std::move(path)), aside_(std::move(aside)) {}
  PendingDelete(PendingDelete&& other) noexcept;
  PendingDelete& operator=(PendingDelete&&) = delete;
  PendingDelete(const PendingDelete&) = delete;
  PendingDelete& operator=(const PendingDelete&) = delete;
  ~PendingDelete();

  // Removes the file for good. A failure leaves only a hidden stray file.
  void Commit();
  // Puts the file back under its own name.
  Status Undo();

private:
  std::string path_;
  std::string aside_; // empty when there is nothing to put back
};

class Store {
public:
  // No disk access.
  explicit Store(std::string configDir);

  const std::string& Directory() const { return configDir_; }

  // Full path of the persona's file; a blank id names personas/default.md.
  std::string Path(std::string_view id) const;
  // False without error when there is no file.
  Result<bool> Exists(std::string_view id) const;
  // The whole file; the empty text when there is none.
  Result<std::string> Read(std::string_view id) const;
  // Replaces the whole file in one step (a failure leaves the old text); the
  // file ends with mode 600 and missing folders are made 700. A file that is a
  // symbolic link is refused (kind Permission), never replaced.
  Status Write(std::string_view id, std::string_view text) const;
  // Removes the file; a missing file is not an error.
  Status Delete(std::string_view id) const;
  // Moves the file aside so that a deletion can be undone (see PendingDelete).
  Result<PendingDelete> BeginDelete(std::string_view id) const;
  // The persona's habits file (personas/<id>.habits.json): what was measured
  // of its writer's messages when a learned fingerprint was kept. Read gives
  // the empty text when there is none; Write replaces it in one step, mode
  // 600, refusing a symbolic link; Delete of a missing file is no error.
  std::string HabitsPath(std::string_view id) const;
  Result<std::string> ReadHabits(std::string_view id) const;
  Status WriteHabits(std::string_view id, std::string_view text) const;
  Status DeleteHabits(std::string_view id) const;

  // Writes the default template as the persona's file and returns it.
  Result<std::string> CreateDefault(std::string_view id) const;
  // Existence, content and readiness of the persona's file.
  Result<models::PersonalityState> GetState(std::string_view id,
                                            std::string_view displayName) const;
  // Copies the chosen file's bytes as the persona's file; a read failure
  // leaves the persona's file untouched.
  Result<std::string> ImportFromPath(std::string_view id, const std::string& path) const;

  // Takes personality.md (team-personality.md) over as the persona's file and
  // removes it. Not found is no error; a failed write keeps the legacy file.
  Result<LegacyTakeOver> MigrateLegacyPersonal(std::string_view id) const;
  Result<LegacyTakeOver> MigrateLegacyTeam(std::string_view id) const;
  // The steps of a take-over, for callers that take several files over at once.
  Result<LegacyTakeOver> ReadLegacy(LegacyFile which) const;
  // Failures are ignored: the text was already taken over.
  void RemoveLegacy(LegacyFile which) const;

  // Moves personas/<profile>/<oldId>.md to the new id's file, replacing it.
  // Nothing to move is no error.
  Status MoveNestedToFlat(std::string_view profile, std::string_view oldId,
                          std::string_view newId) const;

  // Finishes what an interrupted process left in personas/: a fingerprint
  // moved aside by a deletion comes back when `listed` says its persona is
  // still there (and no newer file took its place) and is removed otherwise;
  // habits of a persona no longer listed and temporary files older than a
  // minute are removed. Never fails: what cannot
  // be tidied now is tried again next time. The caller holds the configuration
  // lock, so no deletion or write is running meanwhile.
  void RecoverLeftovers(const std::function<bool(std::string_view id)>& listed) const;

private:
  // Path() (HabitsPath()) after CheckPersonaID: the file of an id that stays
  // in personas/.
  Result<std::string> filePath(std::string_view id) const;
  Result<std::string> habitsFilePath(std::string_view id) const;
  Status writeFile(const std::string& path, std::string_view text) const;
  std::string nestedPath(std::string_view profile, std::string_view id) const;
  std::string legacyPath(LegacyFile which) const;
  Result<LegacyTakeOver> migrateLegacy(LegacyFile which, std::string_view id) const;

  std::string configDir_;
};

// A store for `dir`, shared by the services that use it.
inline std::shared_ptr<Store> NewStore(std::string dir) {
  return std::make_shared<Store>(std::move(dir));
}

} // namespace rillo::personality

#pragma once
// The configuration store: owns config.json in the data folder. Every operation
// rereads the file (nothing is cached), so what another process wrote is seen at
// the next call; each write replaces the file in one step. Every operation runs
// from its read to its write under a lock that the desktop program and the
// agent servers share (flock on config.json.lock), so no program undoes what
// another saved; when another program holds it for 10 seconds the operation
// fails with kind Busy. Each operation also finishes what a killed program left
// half done (a fingerprint moved aside by a deletion, old temporary files).

#include "errors/error.hpp"
#include "models/models.hpp"
#include "platform/filelock.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rillo::personality {
class Store;
}

namespace rillo::config {

class Store {
public:
  // No disk access.
  explicit Store(std::string dir);

  const std::string& Directory() const { return dir_; }
  // config.json in the data folder: the file every operation reads.
  std::string Path() const { return configPath(); }

  // The normalised configuration; creates config.json with defaults when it is
  // missing. A file that cannot be read or parsed fails every call, untouched.
  Result<models::AppConfig> Get();

  // Applies the given fields, normalises, writes and returns what was written.
  // An endpoint (baseUrl) that the address rules refuse, or a model that the
  // provider cannot serve (providers::AcceptModel), fails the whole save with
  // its sentence, nothing written.
  Result<models::AppConfig> Save(const models::AppConfigUpdate& update);

  // How long an operation waits for another program's lock (10 s; tests
  // shorten it).
  void SetLockWait(std::chrono::milliseconds wait);

  // ---- Persona registry (personas.cpp) ----
  // Each operation holds the lock from its read to its write. Refusals are
  // InvalidArgument errors with the user's message; configuration and
  // fingerprint file errors pass through unchanged. A persona whose id cannot
  // name a file (an edited config.json) is listed as not ready and can be
  // deleted; its file is never touched.

  // One entry per persona in list order, with its active flag and readiness.
  Result<std::vector<models::PersonaListEntry>>
  ListPersonaEntries(personality::Store& fingerprints);
  // The active persona (or the first); creates "Personal" when there is none.
  Result<std::pair<models::PersonaDef, models::AppConfig>> EnsureDefaultPersona();
  // Adds a persona named `name` (id: its slug; active only when none was).
  // Refuses a bad name, a 21st persona and a name that is already taken: for
  // names with ASCII letters a slug that is already an id, for others the same
  // name in any case (their id is the slug, else the slug with "-2", "-3"…).
  Result<models::AppConfig> CreatePersona(std::string_view name);
  // Adds a persona, makes it active and writes the default fingerprint for it,
  // as one step: on failure the persona list and the files are as they were.
  Result<models::PersonaPreparedResult> CreatePersonaPrepared(std::string_view name,
                                                              personality::Store& fingerprints);
  // Saves `text` as a persona's fingerprint together with the persona list, as
  // one step. A blank name means the active persona ("Personal" is created
  // when there is none). Otherwise the persona of that name in any letter case
  // (for names with ASCII letters also the one whose id is the name's slug),
  // else a new one; it becomes the active persona. A new persona is listed only
  // once its file is written. With `habits`, the persona's habits file is
  // replaced too, in the same step: a failure leaves both as they were.
  // Returns the persona written to.
  Result<models::PersonaDef> SaveFingerprint(std::string_view name, std::string_view text,
                                             personality::Store& fingerprints,
                                             std::optional<std::string_view> habits = {});
  // The trimmed id must name a persona exactly.
  Result<models::AppConfig> SetActivePersonaID(std::string_view id);
  // Removes the persona (id compared untrimmed), its fingerprint file and its
  // habits; never the last persona. When config.json cannot be written the
  // files are kept.
  Result<models::AppConfig> DeletePersona(std::string_view id, personality::Store& fingerprints);
  // Changes the display name only; refuses another persona's name in any case.
  Result<models::AppConfig> RenamePersona(std::string_view id, std::string_view name);

private:
  // The mutex for this process's threads and the file lock for other processes.
  struct Held {
    std::unique_lock<std::mutex> thread;
    std::optional<platform::FileLock> file;
  };
  Result<Held> lock();
  // The lock, and the configuration read under it: how every changing
  // operation starts.
  struct Locked {
    Held Lock;
    models::AppConfig Config;
  };
  Result<Locked> lockAndRead();

  std::string configPath() const;
  // The rest need the lock held.
  Result<models::AppConfig> getUnlocked();
  void tidyUnlocked(const models::AppConfig& cfg);
  Status writeFile(const models::AppConfig& cfg);
  // Normalises and writes; returns what was written.
  Result<models::AppConfig> writeNormalized(models::AppConfig cfg);
  // Adds the persona to `cfg` (see CreatePersona) and returns it.
  Result<models::PersonaDef> addPersona(models::AppConfig& cfg, std::string_view name);

  std::string dir_;
  std::mutex mu_;
  std::chrono::milliseconds lockWait_;
  // Sealed keys of the last read that could not be opened, by provider; they
  // are written back as they were unless the user sets that key.
  std::map<models::ProviderID, std::string> unopened_;
  // Top-level keys of the last read that this program does not know; written
  // back unchanged, so a newer version's settings survive this one's saves.
  jsonio::Json extra_ = jsonio::Json::object();
};

// A store for `dir`, shared by the services that use it.
inline std::shared_ptr<Store> NewStore(std::string dir) {
  return std::make_shared<Store>(std::move(dir));
}

// The persona that drafting uses: the one named by the active id, else the first.
struct ResolvedPersona {
  std::string ID;
  std::string Name;
  bool Found = false;
};
ResolvedPersona ResolveActivePersona(const models::AppConfig& cfg);

// Repairs every value so that it is valid: known provider and tone, one
// settings entry per catalogue provider with a model it can serve (a stored
// model the catalogue no longer lists reads as the default one, unless the
// provider's requests go elsewhere), version >= 2,
// and a clean persona list with a valid active id. Pure; never fails.
models::AppConfig normalizeConfig(models::AppConfig cfg);

// The record's active persona id, trimmed.
std::string ActivePersonaID(const models::AppConfig& cfg);

// Moves `temp` over `target` in one step. On failure the target is left as it
// was (never deleted to retry) and the error returned.
Status replaceFile(const std::string& temp, const std::string& target);

} // namespace rillo::config

#pragma once
// The configuration store: owns config.json in the data folder. Every operation
// rereads the file (nothing is cached), so what another process wrote is seen at
// the next call; each write replaces the file in one step.

#include "errors/error.hpp"
#include "models/models.hpp"

#include <memory>
#include <mutex>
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
  Result<models::AppConfig> Save(const models::AppConfigUpdate& update);

  // ---- Persona registry (personas.cpp) ----
  // Each changing operation holds the mutex from its read to its write. Refusals
  // are InvalidArgument errors with the user's message; configuration and
  // fingerprint file errors pass through unchanged.

  // One entry per persona in list order, with its active flag and readiness.
  Result<std::vector<models::PersonaListEntry>>
  ListPersonaEntries(personality::Store& fingerprints);
  // The active persona (or the first); creates "Personal" when there is none.
  Result<std::pair<models::PersonaDef, models::AppConfig>> EnsureDefaultPersona();
  // Adds a persona named `name` (id: its slug; active only when none was).
  // Refuses a bad name, a 21st persona and a slug that is already an id.
  Result<models::AppConfig> CreatePersona(std::string_view name);
  // Adds a persona, makes it active and writes the default fingerprint for it.
  // Steps done before a failure stay done.
  Result<models::PersonaPreparedResult> CreatePersonaPrepared(std::string_view name,
                                                              personality::Store& fingerprints);
  // The trimmed id must name a persona exactly.
  Result<models::AppConfig> SetActivePersonaID(std::string_view id);
  // Removes the persona (id compared untrimmed) and its fingerprint file; never
  // the last persona. When config.json cannot be written the file is kept.
  Result<models::AppConfig> DeletePersona(std::string_view id, personality::Store& fingerprints);
  // Changes the display name only; refuses another persona's name in any case.
  Result<models::AppConfig> RenamePersona(std::string_view id, std::string_view name);

private:
  std::string configPath() const;
  Result<models::AppConfig> getUnlocked();
  Status writeFile(const models::AppConfig& cfg);
  // Normalises and writes; returns what was written.
  Result<models::AppConfig> writeNormalized(models::AppConfig cfg);

  std::string dir_;
  std::mutex mu_;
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
// settings entry per catalogue provider with a catalogue model, version >= 2,
// and a clean persona list with a valid active id. Pure; never fails.
models::AppConfig normalizeConfig(models::AppConfig cfg);

// The record's active persona id, trimmed.
std::string ActivePersonaID(const models::AppConfig& cfg);

// Moves `temp` over `target` in one step. On failure the target is left as it
// was (never deleted to retry) and the error returned.
Status replaceFile(const std::string& temp, const std::string& target);

} // namespace rillo::config

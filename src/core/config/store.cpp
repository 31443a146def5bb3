#include "config/store.hpp"

#include "appdir/appdir.hpp"
#include "config/disk_config.hpp"
#include "errors/try.hpp"
#include "personality/store.hpp"
#include "platform/fs.hpp"
#include "platform/keyprotect.hpp"
#include "providers/base_url.hpp"
#include "providers/catalog.hpp"
#include "tones/tones.hpp"
#include "unicode/unicode.hpp"

#include <algorithm>
#include <set>

namespace rillo::config {

using models::AppConfig;
using models::ProviderID;

namespace {

constexpr std::int64_t kCurrentVersion = 2;
constexpr std::size_t kMaxNameLength = 20;
// How long an operation waits for another program's read-modify-write. Those
// take milliseconds; a holder this slow is stuck, and the user hears why.
constexpr std::chrono::seconds kLockWait{10};
// A temporary config.json younger than this may be a write still running.
constexpr std::chrono::seconds kStaleAge{60};

AppConfig createDefaultConfig() {
  AppConfig cfg;
  cfg.ActiveProvider = ProviderID("openai");
  cfg.ActiveTone = models::ToneID(tones::kDefaultTone);
  cfg.Providers = providers::DefaultProviderSettings();
  return cfg;
}

// Every key this program reads, older layouts' included (those are never
// written again).
bool knownKey(std::string_view key) {
  constexpr std::string_view kKnown[] = {"configVersion",   "wizardCompleted", "activeProvider",
                                         "activeTone",      "personas",        "activePersonaId",
                                         "providers",       "autoCopy",        "activeFingerprint",
                                         "activePersonaIds"};
  const std::string lower = unicode::ToLowerSimple(key);
  return std::any_of(std::begin(kKnown), std::end(kKnown), [&](std::string_view known) {
    return unicode::ToLowerSimple(known) == lower;
  });
}

// Keys are opened as they are read; a sealed key that cannot be opened reads
// as "" and its stored text goes to `unopened`, to be written back unchanged.
// Top-level keys this program does not know (a newer version's) go to `extra`,
// to be written back as they were.
Result<diskConfig> parseDiskConfig(std::string_view text,
                                   std::map<ProviderID, std::string>& unopened,
                                   jsonio::Json& extra) {
  auto json = RILLO_TRY(jsonio::Parse(text));
  if (json.is_object()) {
    for (const auto& [key, value] : json.items()) {
      if (!knownKey(key)) {
        extra[key] = value;
      }
    }
  }
  diskConfig disk;
  RILLO_TRY(jsonio::Decode(json, disk, ""));
  for (auto& [id, settings] : disk.Config.Providers) {
    std::string plain = platform::OpenSecret(settings.APIKey);
    if (plain.empty() && !settings.APIKey.empty()) {
      unopened[id] = std::move(settings.APIKey);
    }
    settings.APIKey = std::move(plain);
  }
  return disk;
}

// The bytes of config.json: keys sealed, two-space JSON, one final line break.
// A key that could not be opened, and was not set since, keeps its stored text.
Result<std::string> serialise(AppConfig cfg, const std::map<ProviderID, std::string>& unopened,
                              const jsonio::Json& extra) {
  for (auto& [id, settings] : cfg.Providers) {
    if (auto kept = unopened.find(id); kept != unopened.end() && settings.APIKey.empty()) {
      settings.APIKey = kept->second;
      continue;
    }
    auto sealed = RILLO_TRY(platform::SealSecret(settings.APIKey));
    settings.APIKey = std::move(sealed);
  }
  jsonio::Json out = jsonio::Encode(cfg);
  for (const auto& [key, value] : extra.items()) {
    out[key] = value;
  }
  return jsonio::Write(out) + "\n";
}

std::vector<models::PersonaDef> validatePersonas(const std::vector<models::PersonaDef>& personas) {
  std::vector<models::PersonaDef> kept;
  std::set<std::string> seen;
  for (const auto& persona : personas) {
    std::string id(unicode::Trim(persona.ID));
    if (id.empty() || !seen.insert(id).second) {
      continue;
    }
    std::string name(unicode::Trim(persona.Name));
    if (name.empty() || unicode::CodePointCount(name) > kMaxNameLength) {
      name = id;
    }
    kept.push_back({id, name});
  }
  return kept;
}

// A model the provider cannot serve fails the update: storing another one in
// its place would draft with a model the user did not choose.
Status applyProviderUpdate(AppConfig& cfg, const ProviderID& id,
                           const models::PartialProviderSettingsUpdate& change) {
  models::ProviderSettings settings;
  if (auto it = cfg.Providers.find(id); it != cfg.Providers.end()) {
    settings = it->second;
  }
  if (change.APIKey) {
    settings.APIKey = *change.APIKey;
  }
  if (change.BaseURL) {
    settings.BaseURL = providers::CleanEndpoint(*change.BaseURL);
  }
  if (change.Model) {
    auto model = RILLO_TRY(providers::AcceptModel(id, settings, *change.Model));
    settings.Model = std::move(model);
  }
  cfg.Providers[id] = settings;
  return {};
}

Status applyUpdate(AppConfig& cfg, const models::AppConfigUpdate& update) {
  if (update.WizardCompleted) {
    cfg.WizardCompleted = *update.WizardCompleted;
  }
  if (update.ActiveProvider) {
    cfg.ActiveProvider = *update.ActiveProvider;
  }
  if (update.ActiveTone) {
    cfg.ActiveTone = tones::Normalize(*update.ActiveTone);
  }
  if (update.ActivePersonaID) {
    cfg.ActivePersonaID = *update.ActivePersonaID;
  }
  if (update.AutoCopy) {
    cfg.AutoCopy = *update.AutoCopy;
  }
  if (update.Providers) {
    for (const auto& [id, change] : *update.Providers) {
      if (change && providers::IsKnownProvider(id)) {
        if (auto ok = applyProviderUpdate(cfg, id, *change); !ok) {
          return ok;
        }
      }
    }
  }
  return {};
}

} // namespace

Store::Store(std::string dir) : dir_(std::move(dir)), lockWait_(kLockWait) {}

void Store::SetLockWait(std::chrono::milliseconds wait) {
  std::lock_guard lock(mu_);
  lockWait_ = wait;
}

std::string Store::configPath() const {
  return platform::JoinPath(dir_, "config.json");
}

Result<Store::Held> Store::lock() {
  Held held{std::unique_lock(mu_), std::nullopt};
  RILLO_TRY(platform::MakeDirs(dir_, appdir::kFolderMode));
  auto file = platform::FileLock::Acquire(configPath() + ".lock", lockWait_);
  if (file) {
    held.file.emplace(std::move(*file));
  } else if (!file.error().Is(ErrorKind::Permission)) {
    return Fail(file.error());
  }
  // In a folder we may not write to nobody can change config.json, us
  // included: reading goes on unlocked and every write fails on its own.
  return held;
}

Result<Store::Locked> Store::lockAndRead() {
  auto held = RILLO_TRY(lock());
  auto cfg = RILLO_TRY(getUnlocked());
  return Locked{std::move(held), std::move(cfg)};
}

Result<AppConfig> Store::Get() {
  auto locked = RILLO_TRY(lockAndRead());
  return std::move(locked.Config);
}

Result<AppConfig> Store::Save(const models::AppConfigUpdate& update) {
  auto locked = RILLO_TRY(lockAndRead());
  // An endpoint the drafts could not use is refused before anything changes.
  if (update.Providers) {
    for (const auto& [id, change] : *update.Providers) {
      if (change && change->BaseURL) {
        RILLO_TRY(providers::EndpointProblem(*change->BaseURL));
      }
    }
  }
  AppConfig cfg = std::move(locked.Config);
  RILLO_TRY(applyUpdate(cfg, update));
  if (update.Providers) {
    for (const auto& [id, change] : *update.Providers) {
      if (change && change->APIKey) {
        unopened_.erase(id); // the user set or cleared it: the stored text goes
      }
    }
  }
  cfg = normalizeConfig(std::move(cfg));
  RILLO_TRY(writeFile(cfg));
  return cfg;
}

Result<AppConfig> Store::getUnlocked() {
  diskConfig disk;
  bool missing = false;
  unopened_.clear();
  extra_ = jsonio::Json::object();
  if (auto text = platform::ReadFile(configPath())) {
    auto parsed = RILLO_TRY(parseDiskConfig(*text, unopened_, extra_));
    disk = std::move(parsed);
    mergeDiskPersonas(disk);
  } else if (text.error().kind() == ErrorKind::NotExist) {
    disk.Config = createDefaultConfig();
    missing = true;
  } else {
    return Fail(text.error());
  }
  auto changed = RILLO_TRY(migrateFlatPersonas(dir_, disk));
  AppConfig cfg = normalizeConfig(std::move(disk.Config));
  if (missing || changed) {
    RILLO_TRY(writeFile(cfg));
  }
  tidyUnlocked(cfg);
  return cfg;
}

void Store::tidyUnlocked(const AppConfig& cfg) {
  personality::Store(dir_).RecoverLeftovers([&cfg](std::string_view id) {
    return std::any_of(cfg.Personas.begin(), cfg.Personas.end(),
                       [id](const models::PersonaDef& p) { return p.ID == id; });
  });
  auto names = platform::ListDir(dir_);
  if (!names) {
    return;
  }
  for (const auto& name : *names) {
    const std::string path = platform::JoinPath(dir_, name);
    if (name.starts_with("config.json.") && name.ends_with(".tmp") &&
        platform::OlderThan(path, kStaleAge)) {
      (void)platform::Remove(path); // left by a program that was killed mid-write
    }
  }
}

Status Store::writeFile(const AppConfig& cfg) {
  if (auto ok = platform::MakeDirs(dir_, appdir::kFolderMode); !ok) {
    return ok;
  }
  if (auto ok = platform::RefuseLink(configPath()); !ok) {
    return ok;
  }
  auto bytes = RILLO_TRY(serialise(cfg, unopened_, extra_));
  auto temp = RILLO_TRY(platform::CreateTempFile(dir_, "config.json.", ".tmp"));
  platform::RemoveOnExit cleanup(temp.path);
  auto written = platform::WriteAll(temp.fd, bytes, temp.path);
  if (written) {
    written = platform::SyncFile(temp.fd, temp.path); // before the rename, never after
  }
  if (!written) {
    (void)platform::CloseFile(temp.fd, temp.path);
    return written;
  }
  if (auto closed = platform::CloseFile(temp.fd, temp.path); !closed) {
    return closed;
  }
  if (auto moded = platform::SetMode(temp.path, 0600); !moded) {
    return moded;
  }
  return replaceFile(temp.path, configPath());
}

Status replaceFile(const std::string& temp, const std::string& target) {
  return platform::Rename(temp, target);
}

AppConfig normalizeConfig(AppConfig cfg) {
  AppConfig out;
  out.ActiveProvider =
      providers::IsKnownProvider(cfg.ActiveProvider) ? cfg.ActiveProvider : ProviderID("openai");
  out.Providers = providers::DefaultProviderSettings();
  // The custom provider has an entry only once the user gave it settings.
  if (auto it = cfg.Providers.find(ProviderID(providers::kCustomProvider));
      it != cfg.Providers.end()) {
    out.Providers[it->first] = {};
  }
  for (auto& [id, settings] : out.Providers) {
    if (auto it = cfg.Providers.find(id); it != cfg.Providers.end()) {
      settings.APIKey = it->second.APIKey;
      settings.BaseURL = providers::CleanEndpoint(it->second.BaseURL);
      settings.Model = providers::ResolveModel(id, settings, it->second.Model);
    }
  }
  out.ActiveTone = tones::Normalize(cfg.ActiveTone);
  out.ConfigVersion = std::max(cfg.ConfigVersion, kCurrentVersion);
  out.WizardCompleted = cfg.WizardCompleted;
  out.AutoCopy = cfg.AutoCopy;
  out.Personas = validatePersonas(cfg.Personas);

  std::string active(unicode::Trim(cfg.ActivePersonaID));
  auto named = [&](const std::string& id) {
    for (const auto& p : out.Personas) {
      if (p.ID == id) {
        return true;
      }
    }
    return false;
  };
  if (!active.empty() && !named(active)) {
    active.clear();
  }
  if (active.empty() && !out.Personas.empty()) {
    active = out.Personas.front().ID;
  }
  out.ActivePersonaID = active;
  return out;
}

std::string ActivePersonaID(const AppConfig& cfg) {
  return std::string(unicode::Trim(cfg.ActivePersonaID));
}

void mergeDiskPersonas(diskConfig& disk) {
  if (disk.Personas.empty()) {
    return;
  }
  disk.Config.Personas.clear();
  for (const auto& p : disk.Personas) {
    disk.Config.Personas.push_back({p.ID, p.Name});
  }
}

} // namespace rillo::config

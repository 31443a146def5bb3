#include "config/store.hpp"

#include "config/disk_config.hpp"
#include "platform/fs.hpp"
#include "platform/keyprotect.hpp"
#include "providers/catalog.hpp"
#include "tones/tones.hpp"
#include "unicode/unicode.hpp"

#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace rillo::config {

using models::AppConfig;
using models::ProviderID;

namespace {

constexpr std::int64_t kCurrentVersion = 2;
constexpr std::size_t kMaxNameLength = 20;

AppConfig createDefaultConfig() {
  AppConfig cfg;
  cfg.ActiveProvider = ProviderID("openai");
  cfg.ActiveTone = models::ToneID(tones::kDefaultTone);
  cfg.Providers = providers::DefaultProviderSettings();
  return cfg;
}

Result<diskConfig> parseDiskConfig(std::string_view text) {
  auto json = jsonio::Parse(text);
  if (!json) {
    return Fail(json.error());
  }
  diskConfig disk;
  if (auto ok = jsonio::Decode(*json, disk, ""); !ok) {
    return Fail(ok.error());
  }
  for (auto& [id, settings] : disk.Config.Providers) {
    settings.APIKey = platform::OpenSecret(settings.APIKey);
  }
  return disk;
}

// The bytes of config.json: keys sealed, two-space JSON, one final line break.
Result<std::string> serialise(AppConfig cfg) {
  for (auto& [id, settings] : cfg.Providers) {
    auto sealed = platform::SealSecret(settings.APIKey);
    if (!sealed) {
      return Fail(sealed.error());
    }
    settings.APIKey = std::move(*sealed);
  }
  return jsonio::Write(jsonio::Encode(cfg)) + "\n";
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

void applyProviderUpdate(AppConfig& cfg, const ProviderID& id,
                         const models::PartialProviderSettingsUpdate& change) {
  models::ProviderSettings settings;
  if (auto it = cfg.Providers.find(id); it != cfg.Providers.end()) {
    settings = it->second;
  }
  if (change.APIKey) {
    settings.APIKey = *change.APIKey;
  }
  if (change.Model) {
    settings.Model = providers::ResolveModel(id, *change.Model);
  }
  cfg.Providers[id] = settings;
}

void applyUpdate(AppConfig& cfg, const models::AppConfigUpdate& update) {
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
  if (update.Providers) {
    for (const auto& [id, change] : *update.Providers) {
      if (change && providers::IsKnownProvider(id)) {
        applyProviderUpdate(cfg, id, *change);
      }
    }
  }
}

} // namespace

Store::Store(std::string dir) : dir_(std::move(dir)) {}

std::string Store::configPath() const {
  return platform::JoinPath(dir_, "config.json");
}

Result<AppConfig> Store::Get() {
  std::lock_guard lock(mu_);
  return getUnlocked();
}

Result<AppConfig> Store::Save(const models::AppConfigUpdate& update) {
  std::lock_guard lock(mu_);
  auto current = getUnlocked();
  if (!current) {
    return current;
  }
  AppConfig cfg = std::move(*current);
  applyUpdate(cfg, update);
  cfg = normalizeConfig(std::move(cfg));
  if (auto ok = writeFile(cfg); !ok) {
    return Fail(ok.error());
  }
  return cfg;
}

Result<AppConfig> Store::getUnlocked() {
  diskConfig disk;
  bool missing = false;
  if (auto text = platform::ReadFile(configPath())) {
    auto parsed = parseDiskConfig(*text);
    if (!parsed) {
      return Fail(parsed.error());
    }
    disk = std::move(*parsed);
    mergeDiskPersonas(disk);
  } else if (text.error().kind() == ErrorKind::NotExist) {
    disk.Config = createDefaultConfig();
    missing = true;
  } else {
    return Fail(text.error());
  }
  auto changed = migrateFlatPersonas(dir_, disk);
  if (!changed) {
    return Fail(changed.error());
  }
  AppConfig cfg = normalizeConfig(std::move(disk.Config));
  if (missing || *changed) {
    if (auto ok = writeFile(cfg); !ok) {
      return Fail(ok.error());
    }
  }
  return cfg;
}

Status Store::writeFile(const AppConfig& cfg) {
  if (auto ok = platform::MakeDirs(dir_, 0755); !ok) {
    return ok;
  }
  auto bytes = serialise(cfg);
  if (!bytes) {
    return Fail(bytes.error());
  }
  auto temp = platform::CreateTempFile(dir_, "config.json.", ".tmp");
  if (!temp) {
    return Fail(temp.error());
  }
  platform::RemoveOnExit cleanup(temp->path);
  auto written = platform::WriteAll(temp->fd, *bytes, temp->path);
  if (!written) {
    ::close(temp->fd);
    return written;
  }
  if (::close(temp->fd) != 0) {
    return Fail(SystemError("close", temp->path, errno));
  }
  if (::chmod(temp->path.c_str(), 0600) != 0) {
    return Fail(SystemError("chmod", temp->path, errno));
  }
  return replaceFile(temp->path, configPath());
}

Status replaceFile(const std::string& temp, const std::string& target) {
  return platform::Rename(temp, target);
}

AppConfig normalizeConfig(AppConfig cfg) {
  AppConfig out;
  out.ActiveProvider =
      providers::IsKnownProvider(cfg.ActiveProvider) ? cfg.ActiveProvider : ProviderID("openai");
  out.Providers = providers::DefaultProviderSettings();
  for (auto& [id, settings] : out.Providers) {
    if (auto it = cfg.Providers.find(id); it != cfg.Providers.end()) {
      settings.APIKey = it->second.APIKey;
      settings.Model = providers::ResolveModel(id, it->second.Model);
    }
  }
  out.ActiveTone = tones::Normalize(cfg.ActiveTone);
  out.ConfigVersion = std::max(cfg.ConfigVersion, kCurrentVersion);
  out.WizardCompleted = cfg.WizardCompleted;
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

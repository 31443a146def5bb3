// The persona registry: the persona list and the active choice in config.json.
// Each changing operation holds the store's mutex from its read to its write.

#include "config/store.hpp"
#include "personality/persona.hpp"
#include "personality/store.hpp"
#include "unicode/unicode.hpp"

#include <algorithm>

namespace rillo::config {

using models::AppConfig;
using models::PersonaDef;

namespace {

constexpr std::size_t kMaxPersonas = 20;

Error refused(std::string message) {
  return Error(std::move(message), ErrorKind::InvalidArgument);
}

const PersonaDef* findByID(const AppConfig& cfg, std::string_view id) {
  auto it = std::find_if(cfg.Personas.begin(), cfg.Personas.end(),
                         [&](const PersonaDef& p) { return p.ID == id; });
  return it == cfg.Personas.end() ? nullptr : &*it;
}

} // namespace

Result<AppConfig> Store::writeNormalized(AppConfig cfg) {
  cfg = normalizeConfig(std::move(cfg));
  if (auto ok = writeFile(cfg); !ok) {
    return Fail(ok.error());
  }
  return cfg;
}

ResolvedPersona ResolveActivePersona(const AppConfig& cfg) {
  if (cfg.Personas.empty()) {
    return {};
  }
  const PersonaDef* persona = findByID(cfg, ActivePersonaID(cfg));
  if (persona == nullptr) {
    persona = &cfg.Personas.front();
  }
  return {persona->ID, persona->Name, true};
}

Result<std::vector<models::PersonaListEntry>>
Store::ListPersonaEntries(personality::Store& fingerprints) {
  auto cfg = Get();
  if (!cfg) {
    return Fail(cfg.error());
  }
  const std::string active = ActivePersonaID(*cfg);
  std::vector<models::PersonaListEntry> entries;
  for (const auto& persona : cfg->Personas) {
    auto state = fingerprints.GetState(persona.ID, persona.Name);
    if (!state) {
      return Fail(state.error());
    }
    entries.push_back({persona.ID, persona.Name, persona.ID == active, state->Ready});
  }
  return entries;
}

Result<std::pair<PersonaDef, AppConfig>> Store::EnsureDefaultPersona() {
  auto cfg = Get();
  if (!cfg) {
    return Fail(cfg.error());
  }
  if (auto found = ResolveActivePersona(*cfg); found.Found) {
    return std::pair{PersonaDef{found.ID, found.Name}, std::move(*cfg)};
  }
  cfg = CreatePersona("Personal");
  if (!cfg) {
    return Fail(cfg.error());
  }
  auto found = ResolveActivePersona(*cfg);
  if (!found.Found) {
    return Fail("persona not available");
  }
  return std::pair{PersonaDef{found.ID, found.Name}, std::move(*cfg)};
}

Result<AppConfig> Store::CreatePersona(std::string_view name) {
  if (auto ok = personality::ValidatePersonaName(name); !ok) {
    return Fail(ok.error());
  }
  std::lock_guard lock(mu_);
  auto cfg = getUnlocked();
  if (!cfg) {
    return cfg;
  }
  if (cfg->Personas.size() >= kMaxPersonas) {
    return Fail(refused("persona slot limit reached (" + std::to_string(kMaxPersonas) + ")"));
  }
  std::string id = personality::SlugFromName(name);
  if (findByID(*cfg, id) != nullptr) {
    return Fail(refused("a persona with that name already exists"));
  }
  cfg->Personas.push_back({id, std::string(unicode::Trim(name))});
  if (ActivePersonaID(*cfg).empty()) {
    cfg->ActivePersonaID = id;
  }
  return writeNormalized(std::move(*cfg));
}

Result<models::PersonaPreparedResult>
Store::CreatePersonaPrepared(std::string_view name, personality::Store& fingerprints) {
  if (auto created = CreatePersona(name); !created) {
    return Fail(created.error());
  }
  const std::string id = personality::SlugFromName(name);
  auto cfg = SetActivePersonaID(id);
  if (!cfg) {
    return Fail(cfg.error());
  }
  if (auto text = fingerprints.CreateDefault(id); !text) {
    return Fail(text.error());
  }
  auto active = ResolveActivePersona(*cfg);
  if (!active.Found) {
    return Fail("persona not available");
  }
  auto state = fingerprints.GetState(active.ID, active.Name);
  if (!state) {
    return Fail(state.error());
  }
  return models::PersonaPreparedResult{std::move(*cfg), std::move(*state)};
}

Result<AppConfig> Store::SetActivePersonaID(std::string_view id) {
  const std::string trimmed(unicode::Trim(id));
  if (trimmed.empty()) {
    return Fail(refused("persona id is required"));
  }
  std::lock_guard lock(mu_);
  auto cfg = getUnlocked();
  if (!cfg) {
    return cfg;
  }
  if (findByID(*cfg, trimmed) == nullptr) {
    return Fail(refused("persona not found"));
  }
  cfg->ActivePersonaID = trimmed;
  return writeNormalized(std::move(*cfg));
}

// The fingerprint is moved aside, not removed, until config.json no longer
// lists the persona: a failed write puts it back, so nothing is lost.
Result<AppConfig> Store::DeletePersona(std::string_view id, personality::Store& fingerprints) {
  std::lock_guard lock(mu_);
  auto cfg = getUnlocked();
  if (!cfg) {
    return cfg;
  }
  if (cfg->Personas.size() < 2) {
    return Fail(refused("cannot delete the last persona"));
  }
  auto removed = std::erase_if(cfg->Personas, [&](const PersonaDef& p) { return p.ID == id; });
  if (removed == 0) {
    return Fail(refused("persona not found"));
  }
  auto pending = fingerprints.BeginDelete(id);
  if (!pending) {
    return Fail(pending.error());
  }
  if (ActivePersonaID(*cfg) == id) {
    cfg->ActivePersonaID = cfg->Personas.front().ID;
  }
  auto written = writeNormalized(std::move(*cfg));
  if (!written) {
    (void)pending->Undo();
    return written;
  }
  pending->Commit();
  return written;
}

Result<AppConfig> Store::RenamePersona(std::string_view id, std::string_view name) {
  if (auto ok = personality::ValidatePersonaName(name); !ok) {
    return Fail(ok.error());
  }
  const std::string trimmedID(unicode::Trim(id));
  if (trimmedID.empty()) {
    return Fail(refused("persona id is required"));
  }
  std::lock_guard lock(mu_);
  auto cfg = getUnlocked();
  if (!cfg) {
    return cfg;
  }
  const std::string newName(unicode::Trim(name));
  auto target = std::find_if(cfg->Personas.begin(), cfg->Personas.end(),
                             [&](const PersonaDef& p) { return p.ID == trimmedID; });
  if (target == cfg->Personas.end()) {
    return Fail(refused("persona not found"));
  }
  for (const auto& other : cfg->Personas) {
    if (&other != &*target && unicode::EqualFold(other.Name, newName)) {
      return Fail(refused("a persona with that name already exists"));
    }
  }
  target->Name = newName;
  return writeNormalized(std::move(*cfg));
}

} // namespace rillo::config

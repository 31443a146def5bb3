// The persona registry: the persona list and the active choice in config.json.
// Each operation holds the store's lock from its read to its write.

#include "config/store.hpp"
#include "errors/try.hpp"
#include "personality/persona.hpp"
#include "personality/profile.hpp"
#include "personality/store.hpp"
#include "unicode/unicode.hpp"

#include <algorithm>
#include <optional>

namespace rillo::config {

using models::AppConfig;
using models::PersonaDef;

namespace {

Error refused(std::string message) {
  return Error(std::move(message), ErrorKind::InvalidArgument);
}

const PersonaDef* findByID(const AppConfig& cfg, std::string_view id) {
  auto it = std::find_if(cfg.Personas.begin(), cfg.Personas.end(),
                         [&](const PersonaDef& p) { return p.ID == id; });
  return it == cfg.Personas.end() ? nullptr : &*it;
}

const PersonaDef* findByName(const AppConfig& cfg, std::string_view name) {
  auto it = std::find_if(cfg.Personas.begin(), cfg.Personas.end(), [&](const PersonaDef& p) {
    return personality::SamePersonaName(p.Name, name);
  });
  return it == cfg.Personas.end() ? nullptr : &*it;
}

// The persona that holds `name`'s slug as the name's own: both names have
// ASCII letters ("Work!" and "work"). An id that only happens to match ("Rabota"
// and "Работа" → "rabota") is no such holder.
const PersonaDef* slugHolder(const AppConfig& cfg, std::string_view name) {
  if (!personality::SlugNamesPersona(name)) {
    return nullptr;
  }
  const PersonaDef* holder = findByID(cfg, personality::SlugFromName(name));
  return holder != nullptr && personality::SlugNamesPersona(holder->Name) ? holder : nullptr;
}

// The persona a fingerprint saved under `name` belongs to, if it exists.
const PersonaDef* findForName(const AppConfig& cfg, std::string_view name) {
  if (const PersonaDef* named = findByName(cfg, name)) {
    return named;
  }
  return slugHolder(cfg, name);
}

// `base`, else `base` with the first free "-2", "-3"… (within the id length).
std::string freeID(const AppConfig& cfg, const std::string& base) {
  if (findByID(cfg, base) == nullptr) {
    return base;
  }
  for (std::size_t n = 2;; ++n) {
    const std::string suffix = "-" + std::to_string(n);
    std::string id = base.substr(0, personality::kMaxSlugLength - suffix.size());
    while (!id.empty() && id.back() == '-') {
      id.pop_back();
    }
    id += suffix;
    if (findByID(cfg, id) == nullptr) {
      return id;
    }
  }
}

// The refusal of an id that cannot name a file of ours (CheckPersonaID): such
// a persona is listed and deleted without file work.
bool fileless(const Error& error) {
  return error.Is(ErrorKind::InvalidArgument);
}

} // namespace

Result<AppConfig> Store::writeNormalized(AppConfig cfg) {
  cfg = normalizeConfig(std::move(cfg));
  RILLO_TRY(writeFile(cfg));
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
  auto cfg = RILLO_TRY(Get());
  const std::string active = ActivePersonaID(cfg);
  std::vector<models::PersonaListEntry> entries;
  for (const auto& persona : cfg.Personas) {
    auto state = fingerprints.GetState(persona.ID, persona.Name);
    if (!state && !fileless(state.error())) {
      return Fail(state.error());
    }
    entries.push_back({persona.ID, persona.Name, persona.ID == active, state && state->Ready});
  }
  return entries;
}

Result<std::pair<PersonaDef, AppConfig>> Store::EnsureDefaultPersona() {
  auto locked = RILLO_TRY(lockAndRead());
  models::AppConfig& cfg = locked.Config;
  if (auto found = ResolveActivePersona(cfg); found.Found) {
    return std::pair{PersonaDef{found.ID, found.Name}, std::move(cfg)};
  }
  auto added = RILLO_TRY(addPersona(cfg, "Personal"));
  auto written = RILLO_TRY(writeNormalized(std::move(cfg)));
  return std::pair{std::move(added), std::move(written)};
}

Result<PersonaDef> Store::addPersona(AppConfig& cfg, std::string_view name) {
  RILLO_TRY(personality::ValidatePersonaName(name));
  if (cfg.Personas.size() >= personality::kMaxPersonas) {
    return Fail(
        refused("persona slot limit reached (" + std::to_string(personality::kMaxPersonas) + ")"));
  }
  const std::string trimmed = personality::CleanPersonaName(name);
  // Other slugs match by chance ("🙂" and "🎉"): only the same name is the same
  // persona, and each gets an id of its own.
  if (slugHolder(cfg, trimmed) != nullptr || findByName(cfg, trimmed) != nullptr) {
    return Fail(refused("a persona with that name already exists"));
  }
  const std::string id = freeID(cfg, personality::SlugFromName(trimmed));
  PersonaDef persona{id, trimmed};
  cfg.Personas.push_back(persona);
  if (ActivePersonaID(cfg).empty()) {
    cfg.ActivePersonaID = id;
  }
  return persona;
}

Result<AppConfig> Store::CreatePersona(std::string_view name) {
  auto locked = RILLO_TRY(lockAndRead());
  models::AppConfig& cfg = locked.Config;
  RILLO_TRY(addPersona(cfg, name));
  return writeNormalized(std::move(cfg));
}

Result<models::PersonaPreparedResult>
Store::CreatePersonaPrepared(std::string_view name, personality::Store& fingerprints) {
  auto locked = RILLO_TRY(lockAndRead());
  models::AppConfig& cfg = locked.Config;
  auto added = RILLO_TRY(addPersona(cfg, name));
  cfg.ActivePersonaID = added.ID;
  // The file first: a persona is never listed without it.
  RILLO_TRY(fingerprints.Write(added.ID, personality::DefaultTemplate()));
  auto written = writeNormalized(std::move(cfg));
  if (!written) {
    (void)fingerprints.Delete(added.ID);
    return Fail(written.error());
  }
  auto state = RILLO_TRY(fingerprints.GetState(added.ID, added.Name));
  return models::PersonaPreparedResult{std::move(*written), std::move(state)};
}

Result<PersonaDef> Store::SaveFingerprint(std::string_view name, std::string_view text,
                                          personality::Store& fingerprints,
                                          std::optional<std::string_view> habits) {
  const std::string wanted = personality::CleanPersonaName(name);
  if (!wanted.empty()) {
    RILLO_TRY(personality::ValidatePersonaName(wanted));
  }
  auto locked = RILLO_TRY(lockAndRead());
  models::AppConfig& cfg = locked.Config;
  std::optional<PersonaDef> persona;
  bool added = false;
  if (wanted.empty()) {
    if (auto found = ResolveActivePersona(cfg); found.Found) {
      persona = PersonaDef{found.ID, found.Name};
    }
  } else if (const PersonaDef* existing = findForName(cfg, wanted)) {
    persona = *existing;
  }
  if (!persona) {
    auto made = RILLO_TRY(addPersona(cfg, wanted.empty() ? "Personal" : wanted));
    persona = std::move(made);
    added = true;
  }
  const bool activate = !wanted.empty() && ActivePersonaID(cfg) != persona->ID;
  cfg.ActivePersonaID = persona->ID;
  // The habits go first; their old text comes back if the fingerprint fails.
  std::optional<std::string> previousHabits;
  if (habits) {
    auto previous = RILLO_TRY(fingerprints.ReadHabits(persona->ID));
    previousHabits = std::move(previous);
    RILLO_TRY(fingerprints.WriteHabits(persona->ID, *habits));
  }
  auto restoreHabits = [&] {
    if (previousHabits) {
      (void)(previousHabits->empty() ? fingerprints.DeleteHabits(persona->ID)
                                     : fingerprints.WriteHabits(persona->ID, *previousHabits));
    }
  };
  if (auto ok = fingerprints.Write(persona->ID, text); !ok) {
    restoreHabits();
    return Fail(ok.error());
  }
  if (added || activate) {
    if (auto written = writeNormalized(std::move(cfg)); !written) {
      if (added) {
        // Never a file without its persona.
        (void)fingerprints.Delete(persona->ID);
        (void)fingerprints.DeleteHabits(persona->ID);
      }
      return Fail(written.error());
    }
  }
  return *persona;
}

Result<AppConfig> Store::SetActivePersonaID(std::string_view id) {
  const std::string trimmed(unicode::Trim(id));
  if (trimmed.empty()) {
    return Fail(refused("persona id is required"));
  }
  auto locked = RILLO_TRY(lockAndRead());
  models::AppConfig& cfg = locked.Config;
  if (findByID(cfg, trimmed) == nullptr) {
    return Fail(refused("persona not found"));
  }
  cfg.ActivePersonaID = trimmed;
  return writeNormalized(std::move(cfg));
}

// The fingerprint is moved aside, not removed, until config.json no longer
// lists the persona: a failed write puts it back, so nothing is lost, and a
// program killed in between leaves the file for the next operation to settle.
Result<AppConfig> Store::DeletePersona(std::string_view id, personality::Store& fingerprints) {
  auto locked = RILLO_TRY(lockAndRead());
  models::AppConfig& cfg = locked.Config;
  if (cfg.Personas.size() < 2) {
    return Fail(refused("cannot delete the last persona"));
  }
  auto removed = std::erase_if(cfg.Personas, [&](const PersonaDef& p) { return p.ID == id; });
  if (removed == 0) {
    return Fail(refused("persona not found"));
  }
  // An id that cannot name a file of ours leaves the list without file work.
  auto pending = fingerprints.BeginDelete(id);
  if (!pending && !fileless(pending.error())) {
    return Fail(pending.error());
  }
  if (ActivePersonaID(cfg) == id) {
    cfg.ActivePersonaID = cfg.Personas.front().ID;
  }
  auto written = writeNormalized(std::move(cfg));
  if (pending && !written) {
    (void)pending->Undo();
  } else if (pending) {
    pending->Commit();
  }
  if (written && pending) {
    // A failure leaves a file of no persona, which the next operation removes.
    (void)fingerprints.DeleteHabits(id);
  }
  return written;
}

Result<AppConfig> Store::RenamePersona(std::string_view id, std::string_view name) {
  RILLO_TRY(personality::ValidatePersonaName(name));
  const std::string trimmedID(unicode::Trim(id));
  if (trimmedID.empty()) {
    return Fail(refused("persona id is required"));
  }
  auto locked = RILLO_TRY(lockAndRead());
  models::AppConfig& cfg = locked.Config;
  const std::string newName = personality::CleanPersonaName(name);
  auto target = std::find_if(cfg.Personas.begin(), cfg.Personas.end(),
                             [&](const PersonaDef& p) { return p.ID == trimmedID; });
  if (target == cfg.Personas.end()) {
    return Fail(refused("persona not found"));
  }
  for (const auto& other : cfg.Personas) {
    if (&other != &*target && personality::SamePersonaName(other.Name, newName)) {
      return Fail(refused("a persona with that name already exists"));
    }
  }
  target->Name = newName;
  return writeNormalized(std::move(cfg));
}

} // namespace rillo::config

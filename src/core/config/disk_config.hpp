#pragma once
// The on-disk form of config.json as read: every AppConfig key plus the keys of
// older layouts, which are read but never written.

#include "models/models.hpp"

#include <map>
#include <string>
#include <vector>

namespace rillo::config {

struct diskPersonaDef {
  std::string ID;
  std::string Name;
  std::string Profile; // "persona" or "team" in the profiles layout
};

struct diskConfig {
  models::AppConfig Config;      // Personas stay empty here; see Personas below
  std::string ActiveFingerprint; // active profile of the profiles layout
  std::map<std::string, std::string> ActivePersonaIDs; // active id per profile
  std::vector<diskPersonaDef> Personas;                // the persona list as read
};

template <class Self, class Visit>
requires models::RecordOf<Self, diskPersonaDef>
void VisitFields(Self& r, Visit&& visit) {
  visit("id", r.ID, jsonio::Presence::Always);
  visit("name", r.Name, jsonio::Presence::Always);
  visit("profile", r.Profile, jsonio::Presence::OmitEmpty);
}

template <class Self, class Visit>
requires models::RecordOf<Self, diskConfig>
void VisitFields(Self& r, Visit&& visit) {
  using jsonio::Presence;
  visit("configVersion", r.Config.ConfigVersion, Presence::OmitEmpty);
  visit("wizardCompleted", r.Config.WizardCompleted, Presence::Always);
  visit("activeProvider", r.Config.ActiveProvider, Presence::Always);
  visit("activeTone", r.Config.ActiveTone, Presence::Always);
  visit("personas", r.Personas, Presence::OmitEmpty);
  visit("activePersonaId", r.Config.ActivePersonaID, Presence::OmitEmpty);
  visit("providers", r.Config.Providers, Presence::Always);
  visit("autoCopy", r.Config.AutoCopy, Presence::Always);
  visit("activeFingerprint", r.ActiveFingerprint, Presence::OmitEmpty);
  visit("activePersonaIds", r.ActivePersonaIDs, Presence::OmitEmpty);
}

// Copies the personas read from the file into the record, unchanged and in order.
void mergeDiskPersonas(diskConfig& disk);

// Converts older layouts (version below 2) to the current one: the single
// fingerprint files and the profiles layout with nested folders. Reports
// whether anything changed; does nothing for version 2 or later. A file that
// cannot be read or moved fails the read; files already moved stay moved and
// the next read carries on.
Result<bool> migrateFlatPersonas(const std::string& dir, diskConfig& disk);

} // namespace rillo::config

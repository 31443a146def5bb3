// Takes over the layouts of earlier versions on the first read: the single
// fingerprint files (personality.md, team-personality.md) and the profiles
// layout with its nested folders personas/persona/ and personas/team/.

#include "config/disk_config.hpp"
#include "errors/try.hpp"
#include "personality/persona.hpp"
#include "personality/store.hpp"
#include "platform/fs.hpp"
#include "unicode/unicode.hpp"

#include <map>
#include <set>

namespace rillo::config {

namespace {

using personality::LegacyFile;

constexpr std::int64_t kCurrentVersion = 2;
constexpr std::string_view kPersonaGroup = "persona";
constexpr std::string_view kTeamGroup = "team";

bool isTeam(std::string_view profile) {
  return unicode::ToLowerSimple(unicode::Trim(profile)) == kTeamGroup;
}

// Adds a persona per single file found. Both files are read before anything
// changes, and both are written before either is removed, so a failure leaves
// every legacy file in place for the next read to try again.
Result<bool> takeOverSingleFiles(const personality::Store& fingerprints, diskConfig& disk) {
  struct Single {
    LegacyFile file;
    const char* name;
  };
  static constexpr Single singles[] = {{LegacyFile::Personal, "Personal"},
                                       {LegacyFile::Team, "Team"}};
  std::vector<std::pair<Single, std::string>> found;
  for (const auto& single : singles) {
    auto legacy = RILLO_TRY(fingerprints.ReadLegacy(single.file));
    if (legacy.Found) {
      found.emplace_back(single, std::move(legacy.Text));
    }
  }
  for (const auto& [single, text] : found) {
    RILLO_TRY(fingerprints.Write(personality::SlugFromName(single.name), text));
  }
  for (const auto& [single, text] : found) {
    fingerprints.RemoveLegacy(single.file);
    disk.Personas.push_back({personality::SlugFromName(single.name), single.name, ""});
  }
  return !found.empty();
}

std::string groupKey(std::string_view group, std::string_view id) {
  return std::string(group) + "/" + std::string(id);
}

// The old id when it is free; otherwise a group-specific variant made unique with "-2"s.
std::string freeID(const std::string& oldID, std::string_view group,
                   const std::set<std::string>& taken) {
  if (!taken.contains(oldID)) {
    return oldID;
  }
  std::string id = group == kTeamGroup ? "team-" + oldID : oldID + "-persona";
  while (taken.contains(id)) {
    id += "-2";
  }
  return id;
}

struct FlatList {
  std::vector<models::PersonaDef> personas;
  std::map<std::string, std::string> newIDs; // group/old id → new id
};

// Gives every persona of the profiles layout a unique id and moves its nested
// fingerprint to the flat path of that id.
//
// A flat file already under a renamed persona's old id is never handed to it:
// a persona is renamed only because another one kept that id, so the file is
// that other persona's.
Result<FlatList> flattenProfiles(const personality::Store& fingerprints, const diskConfig& disk) {
  std::vector<const diskPersonaDef*> personaGroup, teamGroup;
  for (const auto& persona : disk.Personas) {
    (isTeam(persona.Profile) ? teamGroup : personaGroup).push_back(&persona);
  }
  FlatList flat;
  std::set<std::string> taken;
  for (const auto& [group, members] :
       {std::pair{kPersonaGroup, &personaGroup}, std::pair{kTeamGroup, &teamGroup}}) {
    for (const diskPersonaDef* persona : *members) {
      std::string oldID(unicode::Trim(persona->ID));
      if (oldID.empty()) {
        continue;
      }
      std::string newID = freeID(oldID, group, taken);
      taken.insert(newID);
      flat.newIDs[groupKey(group, oldID)] = newID;
      std::string name(unicode::Trim(persona->Name));
      flat.personas.push_back({newID, name.empty() ? oldID : name});
      RILLO_TRY(fingerprints.MoveNestedToFlat(group, oldID, newID));
    }
  }
  return flat;
}

std::string activeAfterMigration(const diskConfig& disk, const FlatList& flat) {
  std::string_view group = isTeam(disk.ActiveFingerprint) ? kTeamGroup : kPersonaGroup;
  std::string active;
  if (auto it = disk.ActivePersonaIDs.find(std::string(group)); it != disk.ActivePersonaIDs.end()) {
    active = unicode::Trim(it->second);
  }
  if (active.empty()) {
    active = unicode::Trim(disk.Config.ActivePersonaID);
  }
  if (!active.empty()) {
    if (auto it = flat.newIDs.find(groupKey(group, active)); it != flat.newIDs.end()) {
      active = it->second;
    }
  }
  if (active.empty() && !flat.personas.empty()) {
    active = flat.personas.front().ID;
  }
  return active;
}

void removeEmptyNestedFolders(const std::string& dir) {
  for (std::string_view group : {kPersonaGroup, kTeamGroup}) {
    std::string folder = platform::JoinPath(dir, "personas/" + std::string(group));
    if (auto names = platform::ListDir(folder); names && names->empty()) {
      (void)platform::Remove(folder);
    }
  }
}

} // namespace

Result<bool> migrateFlatPersonas(const std::string& dir, diskConfig& disk) {
  if (disk.Config.ConfigVersion >= kCurrentVersion) {
    return false;
  }
  personality::Store fingerprints(dir);
  if (disk.Personas.empty()) {
    RILLO_TRY(takeOverSingleFiles(fingerprints, disk));
  }
  if (disk.Personas.empty()) {
    // Nothing to take over; the file is not rewritten for this alone.
    disk.Config.ConfigVersion = kCurrentVersion;
    return false;
  }
  auto flat = RILLO_TRY(flattenProfiles(fingerprints, disk));
  disk.Config.ActivePersonaID = activeAfterMigration(disk, flat);
  disk.Config.Personas = std::move(flat.personas);
  disk.Config.ConfigVersion = kCurrentVersion;
  disk.ActiveFingerprint.clear();
  disk.ActivePersonaIDs.clear();
  disk.Personas.clear();
  removeEmptyNestedFolders(dir);
  return true;
}

} // namespace rillo::config

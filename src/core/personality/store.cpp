#include "personality/store.hpp"

#include "errors/try.hpp"
#include "personality/persona.hpp"
#include "personality/profile.hpp"
#include "platform/fs.hpp"
#include "unicode/unicode.hpp"

namespace rillo::personality {

namespace {

constexpr mode_t kFileMode = 0600;
// Fingerprints are private writing, like the keys beside them.
constexpr mode_t kFolderMode = 0700;
// Leftovers younger than this may belong to a write still running elsewhere.
constexpr std::chrono::seconds kStaleAge{60};

std::string idOrDefault(std::string_view id) {
  std::string_view trimmed = unicode::Trim(id);
  return trimmed.empty() ? "default" : std::string(trimmed);
}

std::string fileName(std::string_view id) {
  return "personas/" + idOrDefault(id) + ".md";
}

constexpr std::string_view kHabitsSuffix = ".habits.json";

std::string habitsFileName(std::string_view id) {
  return "personas/" + idOrDefault(id) + std::string(kHabitsSuffix);
}

// "<id>.habits.json" → "<id>"; empty for other names.
std::string habitsID(std::string_view name) {
  if (name.starts_with('.') || !name.ends_with(kHabitsSuffix) || name == kHabitsSuffix) {
    return {};
  }
  name.remove_suffix(kHabitsSuffix.size());
  return std::string(name);
}

std::string nestedFileName(std::string_view profile, std::string_view id) {
  return "personas/" + std::string(profile) + "/" + idOrDefault(id) + ".md";
}

// ".<id>.md.<digits><suffix>" → "<id>" (the names MoveAside and the atomic
// writer give); empty when the name is not of that form.
std::string leftoverID(std::string_view name, std::string_view suffix) {
  if (!name.starts_with('.') || !name.ends_with(suffix)) {
    return {};
  }
  name.remove_prefix(1);
  name.remove_suffix(suffix.size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size() ||
      name.find_first_not_of("0123456789", dot + 1) != std::string_view::npos) {
    return {};
  }
  name = name.substr(0, dot);
  if (!name.ends_with(".md") || name.size() == 3) {
    return {};
  }
  name.remove_suffix(3);
  return std::string(name);
}

} // namespace

PendingDelete::PendingDelete(PendingDelete&& other) noexcept
    : path_(std::move(other.path_)), aside_(std::move(other.aside_)) {
  other.aside_.clear();
}

PendingDelete::~PendingDelete() {
  (void)Undo();
}

void PendingDelete::Commit() {
  if (!aside_.empty()) {
    (void)platform::Remove(aside_);
    aside_.clear();
  }
}

Status PendingDelete::Undo() {
  if (aside_.empty()) {
    return {};
  }
  auto back = platform::Rename(aside_, path_);
  if (back) {
    aside_.clear();
  }
  return back;
}

Store::Store(std::string configDir) : configDir_(std::move(configDir)) {}

std::string Store::Path(std::string_view id) const {
  return platform::JoinPath(configDir_, fileName(id));
}

Result<std::string> Store::filePath(std::string_view id) const {
  RILLO_TRY(CheckPersonaID(id));
  return Path(id);
}

std::string Store::HabitsPath(std::string_view id) const {
  return platform::JoinPath(configDir_, habitsFileName(id));
}

Result<std::string> Store::habitsFilePath(std::string_view id) const {
  RILLO_TRY(CheckPersonaID(id));
  return HabitsPath(id);
}

std::string Store::nestedPath(std::string_view profile, std::string_view id) const {
  return platform::JoinPath(configDir_, nestedFileName(profile, id));
}

std::string Store::legacyPath(LegacyFile which) const {
  return platform::JoinPath(configDir_, which == LegacyFile::Personal ? "personality.md"
                                                                      : "team-personality.md");
}

Result<bool> Store::Exists(std::string_view id) const {
  auto path = RILLO_TRY(filePath(id));
  return platform::Exists(path);
}

Result<std::string> Store::Read(std::string_view id) const {
  auto path = RILLO_TRY(filePath(id));
  auto text = platform::ReadFile(path);
  if (!text && text.error().kind() == ErrorKind::NotExist) {
    return std::string();
  }
  return text;
}

Status Store::writeFile(const std::string& path, std::string_view text) const {
  if (auto ok = platform::MakeDirs(platform::DirName(path), kFolderMode); !ok) {
    return ok;
  }
  if (auto ok = platform::RefuseLink(path); !ok) {
    return ok;
  }
  return platform::WriteFileAtomic(path, text, kFileMode, platform::ModeRule::Always);
}

Status Store::Write(std::string_view id, std::string_view text) const {
  auto path = RILLO_TRY(filePath(id));
  return writeFile(path, text);
}

Result<std::string> Store::ReadHabits(std::string_view id) const {
  auto path = RILLO_TRY(habitsFilePath(id));
  auto text = platform::ReadFile(path);
  if (!text && text.error().kind() == ErrorKind::NotExist) {
    return std::string();
  }
  return text;
}

Status Store::WriteHabits(std::string_view id, std::string_view text) const {
  auto path = RILLO_TRY(habitsFilePath(id));
  return writeFile(path, text);
}

Status Store::DeleteHabits(std::string_view id) const {
  auto path = RILLO_TRY(habitsFilePath(id));
  auto removed = platform::Remove(path);
  if (!removed && removed.error().kind() == ErrorKind::NotExist) {
    return {};
  }
  return removed;
}

Status Store::Delete(std::string_view id) const {
  auto path = RILLO_TRY(filePath(id));
  auto removed = platform::Remove(path);
  if (!removed && removed.error().kind() == ErrorKind::NotExist) {
    return {};
  }
  return removed;
}

Result<PendingDelete> Store::BeginDelete(std::string_view id) const {
  auto checked = RILLO_TRY(filePath(id));
  const std::string& path = checked;
  auto exists = RILLO_TRY(platform::Exists(path));
  if (!exists || platform::IsDirectory(path)) {
    // Not a fingerprint to keep: remove it as Delete would.
    RILLO_TRY(Delete(id));
    return PendingDelete(path, "");
  }
  auto aside = RILLO_TRY(platform::MoveAside(path, ".deleting"));
  return PendingDelete(path, std::move(aside));
}

Result<std::string> Store::CreateDefault(std::string_view id) const {
  std::string text(DefaultTemplate());
  RILLO_TRY(Write(id, text));
  return text;
}

Result<models::PersonalityState> Store::GetState(std::string_view id,
                                                 std::string_view displayName) const {
  auto exists = RILLO_TRY(Exists(id));
  auto text = RILLO_TRY(Read(id));
  models::PersonalityState state;
  state.PersonaID = std::string(id);
  state.PersonaName = std::string(unicode::Trim(displayName));
  state.Exists = exists;
  state.Ready = IsReady(text);
  state.Content = std::move(text);
  state.Path = Path(id);
  return state;
}

Result<std::string> Store::ImportFromPath(std::string_view id, const std::string& path) const {
  auto bytes = RILLO_TRY(platform::ReadFile(path));
  RILLO_TRY(Write(id, bytes));
  return bytes;
}

Result<LegacyTakeOver> Store::ReadLegacy(LegacyFile which) const {
  auto text = platform::ReadFile(legacyPath(which));
  if (!text) {
    if (text.error().kind() == ErrorKind::NotExist) {
      return LegacyTakeOver{};
    }
    return Fail(text.error());
  }
  return LegacyTakeOver{std::move(*text), true};
}

void Store::RemoveLegacy(LegacyFile which) const {
  (void)platform::Remove(legacyPath(which));
}

Result<LegacyTakeOver> Store::migrateLegacy(LegacyFile which, std::string_view id) const {
  auto legacy = ReadLegacy(which);
  if (!legacy || !legacy->Found) {
    return legacy;
  }
  RILLO_TRY(Write(id, legacy->Text));
  RemoveLegacy(which);
  return legacy;
}

Result<LegacyTakeOver> Store::MigrateLegacyPersonal(std::string_view id) const {
  return migrateLegacy(LegacyFile::Personal, id);
}

Result<LegacyTakeOver> Store::MigrateLegacyTeam(std::string_view id) const {
  return migrateLegacy(LegacyFile::Team, id);
}

Status Store::MoveNestedToFlat(std::string_view profile, std::string_view oldId,
                               std::string_view newId) const {
  for (auto id : {profile, oldId, newId}) {
    if (auto ok = CheckPersonaID(id); !ok) {
      return ok;
    }
  }
  std::string source = nestedPath(profile, oldId);
  std::string target = Path(newId);
  auto exists = RILLO_TRY(platform::Exists(source));
  if (!exists) {
    return {};
  }
  if (auto ok = platform::MakeDirs(platform::DirName(target), kFolderMode); !ok) {
    return ok;
  }
  return platform::Rename(source, target);
}

void Store::RecoverLeftovers(const std::function<bool(std::string_view id)>& listed) const {
  const std::string folder = platform::JoinPath(configDir_, "personas");
  auto names = platform::ListDir(folder);
  if (!names) {
    return; // no folder, nothing left over
  }
  for (const auto& name : *names) {
    const std::string leftover = platform::JoinPath(folder, name);
    if (std::string id = leftoverID(name, ".deleting"); !id.empty()) {
      // A deletion stopped between moving the file aside and removing it:
      // config.json decides whether it happened.
      const bool restore =
          listed(id) && CheckPersonaID(id) && !platform::Exists(Path(id)).value_or(true);
      (void)(restore ? platform::Rename(leftover, Path(id)) : platform::Remove(leftover));
    } else if ((!leftoverID(name, ".tmp").empty() ||
                (name.starts_with('.') && name.ends_with(".tmp") &&
                 name.find(kHabitsSuffix) != std::string::npos)) &&
               platform::OlderThan(leftover, kStaleAge)) {
      (void)platform::Remove(leftover);
    } else if (std::string owner = habitsID(name); !owner.empty() && !listed(owner)) {
      // A deletion stopped before the habits went, or an older program
      // deleted the persona: the habits belong to no one now.
      (void)platform::Remove(leftover);
    }
  }
}

} // namespace rillo::personality

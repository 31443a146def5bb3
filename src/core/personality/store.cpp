#include "personality/store.hpp"

#include "personality/profile.hpp"
#include "platform/fs.hpp"
#include "unicode/unicode.hpp"

namespace rillo::personality {

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0755;

std::string idOrDefault(std::string_view id) {
  std::string_view trimmed = unicode::Trim(id);
  return trimmed.empty() ? "default" : std::string(trimmed);
}

std::string fileName(std::string_view id) {
  return "personas/" + idOrDefault(id) + ".md";
}

std::string nestedFileName(std::string_view profile, std::string_view id) {
  return "personas/" + std::string(profile) + "/" + idOrDefault(id) + ".md";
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

std::string Store::nestedPath(std::string_view profile, std::string_view id) const {
  return platform::JoinPath(configDir_, nestedFileName(profile, id));
}

std::string Store::legacyPath(LegacyFile which) const {
  return platform::JoinPath(configDir_, which == LegacyFile::Personal ? "personality.md"
                                                                      : "team-personality.md");
}

Result<bool> Store::Exists(std::string_view id) const {
  return platform::Exists(Path(id));
}

Result<std::string> Store::Read(std::string_view id) const {
  auto text = platform::ReadFile(Path(id));
  if (!text && text.error().kind() == ErrorKind::NotExist) {
    return std::string();
  }
  return text;
}

Status Store::Write(std::string_view id, std::string_view text) const {
  std::string path = Path(id);
  if (auto ok = platform::MakeDirs(platform::DirName(path), kFolderMode); !ok) {
    return ok;
  }
  return platform::WriteFileAtomic(path, text, kFileMode);
}

Status Store::Delete(std::string_view id) const {
  auto removed = platform::Remove(Path(id));
  if (!removed && removed.error().kind() == ErrorKind::NotExist) {
    return {};
  }
  return removed;
}

Result<PendingDelete> Store::BeginDelete(std::string_view id) const {
  std::string path = Path(id);
  auto exists = platform::Exists(path);
  if (!exists) {
    return Fail(exists.error());
  }
  if (!*exists || platform::IsDirectory(path)) {
    // Not a fingerprint to keep: remove it as Delete would.
    if (auto ok = Delete(id); !ok) {
      return Fail(ok.error());
    }
    return PendingDelete(path, "");
  }
  auto aside = platform::MoveAside(path, ".deleting");
  if (!aside) {
    return Fail(aside.error());
  }
  return PendingDelete(path, std::move(*aside));
}

Result<std::string> Store::CreateDefault(std::string_view id) const {
  std::string text(DefaultTemplate());
  if (auto ok = Write(id, text); !ok) {
    return Fail(ok.error());
  }
  return text;
}

Result<models::PersonalityState> Store::GetState(std::string_view id,
                                                 std::string_view displayName) const {
  auto exists = Exists(id);
  if (!exists) {
    return Fail(exists.error());
  }
  auto text = Read(id);
  if (!text) {
    return Fail(text.error());
  }
  models::PersonalityState state;
  state.PersonaID = std::string(id);
  state.PersonaName = std::string(unicode::Trim(displayName));
  state.Exists = *exists;
  state.Ready = IsReady(*text);
  state.Content = std::move(*text);
  state.Path = Path(id);
  return state;
}

Result<std::string> Store::ImportFromPath(std::string_view id, const std::string& path) const {
  auto bytes = platform::ReadFile(path);
  if (!bytes) {
    return Fail(bytes.error());
  }
  if (auto ok = Write(id, *bytes); !ok) {
    return Fail(ok.error());
  }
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
  if (auto ok = Write(id, legacy->Text); !ok) {
    return Fail(ok.error());
  }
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
  std::string source = nestedPath(profile, oldId);
  std::string target = Path(newId);
  auto exists = platform::Exists(source);
  if (!exists) {
    return Fail(exists.error());
  }
  if (!*exists) {
    return {};
  }
  if (auto ok = platform::MakeDirs(platform::DirName(target), kFolderMode); !ok) {
    return ok;
  }
  return platform::Rename(source, target);
}

} // namespace rillo::personality

// The Windows twin of temp_dir.cpp. Names go through std::filesystem's wide
// paths (u8path), as the program's own files go through the wide API.

#include "platform/env.hpp"
#include "platform/keyprotect.hpp"
#include "platform/paths.hpp"
#include "platform/tempdirs.hpp"
#include "temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace rillo::testing {

namespace {

fs::path wide(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string narrow(const fs::path& path) {
  auto text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

} // namespace

TempDir::TempDir() {
  auto made = platform::CreateTempDir(platform::TempDir(), "rillo-test-");
  if (!made) {
    ADD_FAILURE() << made.error().message();
    return;
  }
  path_ = *made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only files behind; make them writable to remove them.
  for (auto it = fs::recursive_directory_iterator(wide(path_), ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
  }
  fs::remove_all(wide(path_), ec);
}

std::string TempDir::operator/(std::string_view relative) const {
  return narrow(wide(path_) / wide(relative));
}

std::string ReadText(const std::string& path) {
  std::ifstream in(wide(path), std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteText(const std::string& path, std::string_view text) {
  fs::create_directories(wide(path).parent_path());
  std::ofstream out(wide(path), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// Windows keeps only the read-only bit: 0444 or 0666 (the owner's bits
// copied to group and others).
mode_t ModeOf(const std::string& path) {
  std::error_code ec;
  auto status = fs::status(wide(path), ec);
  EXPECT_FALSE(ec) << path;
  return static_cast<mode_t>(status.permissions() & fs::perms::mask);
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(wide(path), ec));
}

void CopyTree(const std::string& from, const std::string& to) {
  fs::create_directories(wide(to));
  fs::copy(wide(from), wide(to),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// APPDATA and LOCALAPPDATA are what XDG_CONFIG_HOME and XDG_DATA_HOME are on
// Linux; both sets point into the folder, so tests read the same paths.
void DataDirTest::SetUp() {
  platform::Setenv("HOME", temp_.path());
  platform::Setenv("USERPROFILE", temp_.path());
  platform::Setenv("XDG_CONFIG_HOME", temp_ / "config");
  platform::Setenv("XDG_DATA_HOME", temp_ / "data");
  platform::Setenv("APPDATA", temp_ / "config");
  platform::Setenv("LOCALAPPDATA", temp_ / "data");
  platform::Setenv("TESSALY_RILLO_KEYRING", "off");
  platform::ResetKeyCache();
  dataDir_ = temp_ / "config/tessaly-rillo";
}

void DataDirTest::TearDown() {
  platform::ResetKeyCache();
}

// Permission bits do not keep anyone out on Windows, as for root on Linux:
// tests that rely on them step aside.
bool RunningAsRoot() {
  return true;
}

bool InChildWithFileSizeLimit(std::size_t, const std::function<bool()>&) {
  ADD_FAILURE() << "no file size limit for a child process on Windows";
  return false;
}

} // namespace rillo::testing

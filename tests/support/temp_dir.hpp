#pragma once
// A fresh temporary folder per test, removed afterwards, plus small file helpers.

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace rillo::testing {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view relative) const;

private:
  std::string path_;
};

// Reads a whole file; fails the test when it cannot.
std::string ReadText(const std::string& path);
// Writes a whole file, creating parent folders.
void WriteText(const std::string& path, std::string_view text);
// The permission bits of a path.
mode_t ModeOf(const std::string& path);
// True when something exists at the path.
bool PathExists(const std::string& path);
// Copies a fixture folder's contents into `target`.
void CopyTree(const std::string& from, const std::string& to);

// A test fixture whose data folder is fresh for each test. HOME and the XDG
// folders point into it, and the keyring is off, so master keys go to a key
// file inside the temporary folder.
class DataDirTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  TempDir temp_;
  std::string dataDir_; // <temp>/config/tessaly-rillo (not created)
};

// True when the tests run as root, which ignores permission bits.
bool RunningAsRoot();

// Runs `body` in a forked child whose files cannot grow past `maxBytes` (a limit
// that binds root too, so writes fail part-way); true when `body` returned true.
bool InChildWithFileSizeLimit(std::size_t maxBytes, const std::function<bool()>& body);

} // namespace rillo::testing

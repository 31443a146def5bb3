// The per-user folders and the program's own path on Windows.

#include "appdir/appdir.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

#include <gtest/gtest.h>

namespace rillo::platform {
namespace {

class EnvGuard {
public:
  explicit EnvGuard(const char* name) : name_(name), saved_(Getenv(name)) {}
  ~EnvGuard() {
    if (saved_) {
      Setenv(name_, *saved_);
    } else {
      Unsetenv(name_);
    }
  }

private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(WindowsPaths, DataFolderFollowsAppDataThenTheKnownFolder) {
  EnvGuard appdata("APPDATA");
  Setenv("APPDATA", "C:\\Users\\Zoë\\AppData\\Roaming");
  EXPECT_EQ(appdir::Dir(), "C:/Users/Zoë/AppData/Roaming/tessaly-rillo");
  Setenv("APPDATA", "relative\\folder"); // not absolute: the shell's answer instead
  const std::string dir = appdir::Dir();
  EXPECT_EQ(dir.substr(1, 2), ":/") << dir;
  EXPECT_TRUE(dir.ends_with("/tessaly-rillo")) << dir;
  EXPECT_EQ(dir.find('\\'), std::string::npos) << dir;
}

TEST(WindowsPaths, ProgramAndTemporaryFoldersUseForwardSlashes) {
  const std::string exe = ExecutablePath();
  EXPECT_TRUE(exe.ends_with("/platform_test.exe")) << exe;
  const std::string temp = TempDir();
  EXPECT_FALSE(temp.empty());
  EXPECT_NE(temp.back(), '/');
  EXPECT_EQ(temp.find('\\'), std::string::npos) << temp;
  auto cwd = CurrentDir();
  ASSERT_TRUE(cwd);
  EXPECT_EQ(cwd->find('\\'), std::string::npos) << *cwd;
}

} // namespace
} // namespace rillo::platform

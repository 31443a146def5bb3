#include "appdir/appdir.hpp"
#include "version/version.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace rillo::appdir {
namespace {

class EnvGuard {
public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) {
      saved_ = v;
    }
  }
  ~EnvGuard() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(Dir, FollowsXdgThenHomeThenRelative) {
  EnvGuard home("HOME");
  EnvGuard xdg("XDG_CONFIG_HOME");
  ::setenv("XDG_CONFIG_HOME", "/xdg/conf", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(Dir(), "/xdg/conf/tessaly-rillo");
  ::setenv("XDG_CONFIG_HOME", "relative/conf", 1); // not absolute: ignored
  EXPECT_EQ(Dir(), "/home/u/.config/tessaly-rillo");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(Dir(), "/home/u/.config/tessaly-rillo");
  ::setenv("HOME", "", 1);
  EXPECT_EQ(Dir(), "tessaly-rillo");
  ::unsetenv("HOME");
  EXPECT_EQ(Dir(), "tessaly-rillo");
}

TEST(Version, ComesFromTheProjectVersion) {
  EXPECT_EQ(version::Version, "0.3.8");
}

} // namespace
} // namespace rillo::appdir

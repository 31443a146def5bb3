#include "platform/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <limits.h>
#include <unistd.h>

namespace rillo::platform {

namespace {

std::optional<std::string> absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] == '/') {
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> homeJoin(const char* relative) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return std::nullopt;
  }
  std::string path(home);
  if (path.back() != '/') {
    path += '/';
  }
  return path + relative;
}

} // namespace

std::optional<std::string> UserConfigDir() {
  if (auto dir = absoluteEnv("XDG_CONFIG_HOME")) {
    return dir;
  }
  return homeJoin(".config");
}

std::optional<std::string> UserDataDir() {
  if (auto dir = absoluteEnv("XDG_DATA_HOME")) {
    return dir;
  }
  return homeJoin(".local/share");
}

std::string TempDir() {
  const char* value = std::getenv("TMPDIR");
  if (value != nullptr && value[0] != '\0') {
    return value;
  }
  return "/tmp";
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) {
    return {};
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

Result<std::string> ResolveSymlinks(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return Fail(SystemError("realpath", path, errno));
  }
  std::string out(resolved);
  std::free(resolved);
  return out;
}

Result<std::string> CurrentDir() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) {
    return Fail(SystemError("getcwd", ".", errno));
  }
  return std::string(buffer);
}

} // namespace rillo::platform

#include "platform/fs.hpp"
#include "platform/tempdirs.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace rillo::platform {

Result<std::string> CreateTempDir(const std::string& parent, std::string_view prefix) {
  std::string pattern = JoinPath(parent, std::string(prefix) + "XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Fail(SystemError("mkdir", pattern, errno));
  }
  return pattern;
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) {
    return Fail(SystemError("remove", path, ec.value()));
  }
  return {};
}

Status EnsurePrivateDir(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return Fail(SystemError("stat", path, errno));
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(SystemError("mkdir", path, errno));
    }
    // Someone may have raced us to the name; judge whatever is there now.
    if (::lstat(path.c_str(), &st) != 0) {
      return Fail(SystemError("stat", path, errno));
    }
  }
  auto unsafe = [&](std::string_view reason) {
    return Fail("unsafe folder " + path + ": " + std::string(reason), ErrorKind::Permission);
  };
  if (S_ISLNK(st.st_mode)) {
    return unsafe("it is a symbolic link");
  }
  if (!S_ISDIR(st.st_mode)) {
    return unsafe("it is not a folder");
  }
  if (st.st_uid != ::getuid()) {
    return unsafe("it belongs to another user");
  }
  if ((st.st_mode & 077) != 0) {
    return unsafe("other users have access to it");
  }
  return {};
}

unsigned long CurrentUserID() {
  return static_cast<unsigned long>(::getuid());
}

} // namespace rillo::platform

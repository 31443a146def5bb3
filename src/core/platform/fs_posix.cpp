#include "errors/try.hpp"
#include "platform/fs.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace rillo::platform {

namespace {

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  // Closes now and reports the failure, which can carry a delayed write error.
  int release() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

private:
  int fd_;
};

} // namespace

Result<std::string> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return Fail(SystemError("open", path, errno));
  }
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(SystemError("read", path, errno));
    }
    if (n == 0) {
      break;
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

Status WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(SystemError("write", path, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status SyncFile(int fd, const std::string& path) {
  if (::fsync(fd) != 0) {
    return Fail(SystemError("sync", path, errno));
  }
  return {};
}

Status CloseFile(int fd, const std::string& path) {
  if (::close(fd) != 0) {
    return Fail(SystemError("close", path, errno));
  }
  return {};
}

Status SetMode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) {
    return Fail(SystemError("chmod", path, errno));
  }
  return {};
}

Status WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    return Fail(SystemError("open", path, errno));
  }
  if (auto ok = WriteAll(fd.get(), bytes, path); !ok) {
    return ok;
  }
  if (fd.release() != 0) {
    return Fail(SystemError("close", path, errno));
  }
  return {};
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode,
                       ModeRule rule) {
  struct stat st {};
  if (rule == ModeRule::KeepExisting && ::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  }
  std::string dir = DirName(path);
  std::string base = path.substr(path.find_last_of('/') + 1);
  auto temp = RILLO_TRY(CreateTempFile(dir, "." + base + ".", ".tmp"));
  RemoveOnExit cleanup(temp.path);
  Fd fd(temp.fd);
  if (auto ok = WriteAll(fd.get(), bytes, temp.path); !ok) {
    return ok;
  }
  if (::fchmod(fd.get(), mode) != 0) {
    return Fail(SystemError("chmod", temp.path, errno));
  }
  // On disk before the rename, so that a crash cannot leave an empty file
  // under the target's name.
  if (::fsync(fd.get()) != 0) {
    return Fail(SystemError("sync", temp.path, errno));
  }
  if (fd.release() != 0) {
    return Fail(SystemError("close", temp.path, errno));
  }
  return Rename(temp.path, path);
}

Status RefuseLink(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Fail(path + " is a symbolic link; Tessaly Rillo replaces only plain files",
                ErrorKind::Permission);
  }
  return {};
}

bool OlderThan(const std::string& path, std::chrono::seconds age) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return false;
  }
  const auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
  return std::chrono::system_clock::now() - changed >= age;
}

Status CreateFileIfMissing(const std::string& path, mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0 && errno != EEXIST) {
    return Fail(SystemError("open", path, errno));
  }
  return {};
}

Status MakeDirs(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return {};
    }
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto ok = MakeDirs(parent, mode); !ok) {
      return ok;
    }
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return Fail(SystemError("mkdir", path, errno));
  }
  return {};
}

Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) {
    return {};
  }
  int err = errno;
  if (err == EISDIR || err == EPERM) {
    if (::rmdir(path.c_str()) == 0) {
      return {};
    }
    if (errno != ENOTDIR) {
      err = errno;
    }
  }
  return Fail(SystemError("remove", path, err));
}

Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(SystemError("rename " + from, to, errno));
  }
  return {};
}

Result<bool> Exists(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    return true;
  }
  if (errno == ENOENT) {
    return false;
  }
  return Fail(SystemError("stat", path, errno));
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CanWriteDirectory(const std::string& path) {
  return IsDirectory(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    return Fail(SystemError("open", path, errno));
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  ::closedir(dir);
  return names;
}

Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix,
                                std::string_view suffix) {
  thread_local std::mt19937 random{std::random_device{}()};
  int err = EEXIST;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name =
        JoinPath(dir, std::string(prefix) + std::to_string(random()) + std::string(suffix));
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      return TempFile{fd, name};
    }
    err = errno;
    if (err != EEXIST) {
      break;
    }
  }
  return Fail(
      SystemError("open", JoinPath(dir, std::string(prefix) + "*" + std::string(suffix)), err));
}

Result<std::string> MoveAside(const std::string& path, std::string_view suffix) {
  std::string base = path.substr(path.find_last_of('/') + 1);
  // Reserve a unique name first; the rename then replaces the empty file.
  auto aside = RILLO_TRY(CreateTempFile(DirName(path), "." + base + ".", suffix));
  ::close(aside.fd);
  if (auto moved = Rename(path, aside.path); !moved) {
    ::unlink(aside.path.c_str());
    return Fail(moved.error());
  }
  return aside.path;
}

RemoveOnExit::~RemoveOnExit() {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
  }
}

bool IsAbsolutePath(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

} // namespace rillo::platform

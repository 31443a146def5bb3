#include "errors/try.hpp"
#include "platform/fs.hpp"
#include "platform/win32.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <sys/stat.h>
#include <windows.h>

// The C runtime's descriptors, opened through the wide calls: the rest of the
// program passes descriptors around as it does on Linux. Windows keeps one
// permission bit (read-only); modes are otherwise the folder's business.

namespace rillo::platform {

using win32::Widen;

namespace {

constexpr int kOpenFlags = _O_BINARY | _O_NOINHERIT;

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::_close(fd_);
    }
  }
  int get() const { return fd_; }
  int release() {
    int rc = ::_close(fd_);
    fd_ = -1;
    return rc;
  }

private:
  int fd_;
};

int permissionOf(mode_t mode) {
  return (mode & 0200) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
}

DWORD attributesOf(const std::string& path) {
  return ::GetFileAttributesW(Widen(path).c_str());
}

} // namespace

Result<std::string> ReadFile(const std::string& path) {
  Fd fd(::_wopen(Widen(path).c_str(), _O_RDONLY | kOpenFlags));
  if (fd.get() < 0) {
    int err = errno;
    // Windows refuses to open a folder ("permission denied"); Linux opens it
    // and fails the read. Say what is wrong, in the same words on both.
    if (err == EACCES && IsDirectory(path)) {
      return Fail(SystemError("read", path, EISDIR));
    }
    return Fail(SystemError("open", path, err));
  }
  std::string data;
  char buffer[65536];
  for (;;) {
    int n = ::_read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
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
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
    int n = ::_write(fd, bytes.data(), chunk);
    if (n < 0) {
      return Fail(SystemError("write", path, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status SyncFile(int fd, const std::string& path) {
  if (::_commit(fd) != 0) {
    return Fail(SystemError("sync", path, errno));
  }
  return {};
}

Status CloseFile(int fd, const std::string& path) {
  if (::_close(fd) != 0) {
    return Fail(SystemError("close", path, errno));
  }
  return {};
}

Status SetMode(const std::string& path, mode_t mode) {
  if (::_wchmod(Widen(path).c_str(), permissionOf(mode)) != 0) {
    return Fail(SystemError("chmod", path, errno));
  }
  return {};
}

Status WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
  Fd fd(::_wopen(Widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | kOpenFlags,
                 permissionOf(mode)));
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
  if (rule == ModeRule::KeepExisting) {
    struct _stat64 st {};
    if (::_wstat64(Widen(path).c_str(), &st) == 0) {
      mode = static_cast<mode_t>(st.st_mode & 0777);
    }
  }
  std::string dir = DirName(path);
  std::string base = path.substr(path.find_last_of('/') + 1);
  auto temp = RILLO_TRY(CreateTempFile(dir, "." + base + ".", ".tmp"));
  RemoveOnExit cleanup(temp.path);
  Fd fd(temp.fd);
  if (auto ok = WriteAll(fd.get(), bytes, temp.path); !ok) {
    return ok;
  }
  // On disk before the rename, so that a crash cannot leave an empty file
  // under the target's name.
  if (::_commit(fd.get()) != 0) {
    return Fail(SystemError("sync", temp.path, errno));
  }
  if (fd.release() != 0) {
    return Fail(SystemError("close", temp.path, errno));
  }
  if (auto ok = SetMode(temp.path, mode); !ok) {
    return ok;
  }
  return Rename(temp.path, path);
}

Status RefuseLink(const std::string& path) {
  DWORD attributes = attributesOf(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Fail(path + " is a symbolic link; Tessaly Rillo replaces only plain files",
                ErrorKind::Permission);
  }
  return {};
}

bool OlderThan(const std::string& path, std::chrono::seconds age) {
  struct _stat64 st {};
  if (::_wstat64(Widen(path).c_str(), &st) != 0) {
    return false;
  }
  const auto changed = std::chrono::system_clock::from_time_t(st.st_mtime);
  return std::chrono::system_clock::now() - changed >= age;
}

Status CreateFileIfMissing(const std::string& path, mode_t mode) {
  int fd = ::_wopen(Widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | kOpenFlags,
                    permissionOf(mode));
  if (fd < 0) {
    // Windows answers EACCES, not EEXIST, when the name is a folder.
    if (errno != EEXIST && attributesOf(path) == INVALID_FILE_ATTRIBUTES) {
      return Fail(SystemError("open", path, errno));
    }
    return {};
  }
  ::_close(fd);
  return {};
}

Status MakeDirs(const std::string& path, mode_t mode) {
  DWORD attributes = attributesOf(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {};
    }
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  std::string parent = DirName(path);
  // "C:" is a drive, not a folder to make.
  if (parent != path && parent != "." && parent != "/" &&
      !(parent.size() == 2 && parent[1] == ':')) {
    if (auto ok = MakeDirs(parent, mode); !ok) {
      return ok;
    }
  }
  if (::_wmkdir(Widen(path).c_str()) != 0 && errno != EEXIST) {
    return Fail(SystemError("mkdir", path, errno));
  }
  return {};
}

Status Remove(const std::string& path) {
  const std::wstring wide = Widen(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return Fail(SystemError("remove", path, win32::LastErrno()));
  }
  BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(wide.c_str())
                                                              : ::DeleteFileW(wide.c_str());
  if (!removed) {
    return Fail(SystemError("remove", path, win32::LastErrno()));
  }
  return {};
}

Status Rename(const std::string& from, const std::string& to) {
  // MOVEFILE_REPLACE_EXISTING makes it one step, as rename() is on Linux;
  // WRITE_THROUGH returns only once the move is on disk.
  if (!::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail(SystemError("rename " + from, to, win32::LastErrno()));
  }
  return {};
}

Result<bool> Exists(const std::string& path) {
  if (attributesOf(path) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return false;
  }
  return Fail(SystemError("stat", path, win32::ErrnoOf(code)));
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CanWriteDirectory(const std::string& path) {
  DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         ::_waccess(Widen(path).c_str(), 2) == 0;
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW(Widen(JoinPath(path, "*")).c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND && IsDirectory(path)) {
      return std::vector<std::string>{};
    }
    return Fail(SystemError("open", path, win32::ErrnoOf(code)));
  }
  std::vector<std::string> names;
  do {
    std::string name = win32::Narrow(entry.cFileName);
    if (name != "." && name != "..") {
      names.push_back(std::move(name));
    }
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  return names;
}

Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix,
                                std::string_view suffix) {
  thread_local std::mt19937 random{std::random_device{}()};
  int err = EEXIST;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name =
        JoinPath(dir, std::string(prefix) + std::to_string(random()) + std::string(suffix));
    int fd = ::_wopen(Widen(name).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | kOpenFlags,
                      _S_IREAD | _S_IWRITE);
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
  ::_close(aside.fd);
  if (auto moved = Rename(path, aside.path); !moved) {
    ::DeleteFileW(Widen(aside.path).c_str());
    return Fail(moved.error());
  }
  return aside.path;
}

RemoveOnExit::~RemoveOnExit() {
  if (!path_.empty()) {
    ::DeleteFileW(Widen(path_).c_str());
  }
}

// A drive with its root, or a UNC share; "C:a" and "/a" still depend on the
// current drive's folder or the current drive.
bool IsAbsolutePath(std::string_view path) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (path.size() >= 3 &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && separator(path[2])) {
    return true;
  }
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

} // namespace rillo::platform

#include "platform/filelock.hpp"
#include "platform/win32.hpp"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <thread>
#include <windows.h>

namespace rillo::platform {

namespace {

constexpr std::chrono::milliseconds kPollInterval{5};

} // namespace

// LockFileEx on the whole file; the lock goes with the handle, which the C
// runtime descriptor owns, as flock's does on Linux.
Result<FileLock> FileLock::Acquire(const std::string& path, std::chrono::milliseconds wait) {
  const std::wstring wide = win32::Widen(path);
  // A link planted in place of the lock file must not make us lock a file
  // elsewhere.
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Fail(SystemError("open", path, ELOOP));
  }
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Fail(SystemError("open", path, win32::LastErrno()));
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return Fail(SystemError("open", path, EMFILE));
  }
  FileLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED whole{};
    if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole)) {
      return lock;
    }
    DWORD code = ::GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      return Fail(SystemError("lock", path, win32::ErrnoOf(code)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Fail(path + " is locked by another Tessaly Rillo program; try again in a moment",
                  ErrorKind::Busy);
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    ::_close(fd_); // closing the handle releases the lock
  }
}

} // namespace rillo::platform

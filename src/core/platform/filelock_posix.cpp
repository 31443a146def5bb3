#include "platform/filelock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace rillo::platform {

namespace {

constexpr std::chrono::milliseconds kPollInterval{5};

} // namespace

Result<FileLock> FileLock::Acquire(const std::string& path, std::chrono::milliseconds wait) {
  // O_NOFOLLOW: a link planted in place of the lock file must not make us
  // create or lock a file elsewhere.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return Fail(SystemError("open", path, errno));
  }
  FileLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return Fail(SystemError("lock", path, errno));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Fail(path + " is locked by another Tessaly Rillo program; try again in a moment",
                  ErrorKind::Busy);
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return lock;
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    ::close(fd_); // closing the last descriptor releases the lock
  }
}

} // namespace rillo::platform

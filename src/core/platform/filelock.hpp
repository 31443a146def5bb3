#pragma once
// An exclusive advisory lock (flock) on a lock file, for read-modify-write
// cycles that several processes run on one file. Held until the object goes.

#include "errors/error.hpp"

#include <chrono>
#include <string>

namespace rillo::platform {

class FileLock {
public:
  // Creates the lock file (mode 600) when missing and waits at most `wait` for
  // the lock. Fails with kind Busy when another holder keeps it that long, and
  // with the system's error when the file cannot be opened.
  static Result<FileLock> Acquire(const std::string& path, std::chrono::milliseconds wait);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

} // namespace rillo::platform

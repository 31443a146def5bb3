#include "platform/filewriter.hpp"
#include "platform/fs.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace rillo::platform {

Result<FileWriter> FileWriter::Create(const std::string& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    return Fail(SystemError("open", path, errno));
  }
  return FileWriter(fd, path);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

Status FileWriter::Write(std::string_view bytes) {
  return WriteAll(fd_, bytes, path_);
}

Status FileWriter::Close() {
  if (fd_ < 0) {
    return {};
  }
  int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) {
    return Fail(SystemError("close", path_, errno));
  }
  return {};
}

} // namespace rillo::platform

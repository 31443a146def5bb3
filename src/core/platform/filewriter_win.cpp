#include "platform/filewriter.hpp"
#include "platform/fs.hpp"
#include "platform/win32.hpp"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <utility>

namespace rillo::platform {

Result<FileWriter> FileWriter::Create(const std::string& path, mode_t mode) {
  int fd = ::_wopen(win32::Widen(path).c_str(),
                    _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                    (mode & 0200) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD);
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
      ::_close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) {
    ::_close(fd_);
  }
}

Status FileWriter::Write(std::string_view bytes) {
  return WriteAll(fd_, bytes, path_);
}

Status FileWriter::Close() {
  if (fd_ < 0) {
    return {};
  }
  return CloseFile(std::exchange(fd_, -1), path_);
}

} // namespace rillo::platform

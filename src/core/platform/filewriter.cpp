#include "platform/filewriter.hpp"

#include "platform/fs.hpp"

#include <utility>

namespace rillo::platform {

// Opening is the OS's own (filewriter_posix.cpp, filewriter_win.cpp); the rest
// goes through the file seam.

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      (void)CloseFile(fd_, path_);
    }
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) {
    (void)CloseFile(fd_, path_);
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

#pragma once
// A file written piece by piece (downloads), with the system's reason on failure.

#include "errors/error.hpp"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace rillo::platform {

class FileWriter {
public:
  // Creates or truncates `path`; a new file gets `mode` less the umask.
  static Result<FileWriter> Create(const std::string& path, mode_t mode);

  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&& other) noexcept;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  Status Write(std::string_view bytes);
  // Closes the file; a delayed write error shows up here.
  Status Close();

private:
  FileWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

} // namespace rillo::platform

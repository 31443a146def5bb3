#include "platform/filewriter.hpp"
#include "platform/fs.hpp"

#include <cerrno>
#include <fcntl.h>

namespace rillo::platform {

Result<FileWriter> FileWriter::Create(const std::string& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    return Fail(SystemError("open", path, errno));
  }
  return FileWriter(fd, path);
}

} // namespace rillo::platform

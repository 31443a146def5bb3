#include "platform/filewriter.hpp"
#include "platform/fs.hpp"
#include "platform/win32.hpp"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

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

} // namespace rillo::platform

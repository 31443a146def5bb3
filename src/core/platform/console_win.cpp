#include "platform/console.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace rillo::platform {

// Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
void IgnoreBrokenPipe() {}

void UseBinaryStandardStreams() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

} // namespace rillo::platform

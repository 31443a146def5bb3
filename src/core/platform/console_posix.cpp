#include "platform/console.hpp"

#include <csignal>

namespace rillo::platform {

void IgnoreBrokenPipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

void UseBinaryStandardStreams() {} // POSIX streams are always binary

} // namespace rillo::platform

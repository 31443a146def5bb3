#include "platform/console.hpp"

#include <csignal>

namespace rillo::platform {

void IgnoreBrokenPipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

} // namespace rillo::platform

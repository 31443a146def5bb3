// What the updater's system calls share on every system: the system's text
// for an error.

#include "system.hpp"

#include <cctype>
#include <cstring>

namespace rillo::updater {

std::string systemReason(int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

} // namespace rillo::updater

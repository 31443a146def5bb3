// What the updater's system calls share on every system: their errors, read
// as "<op> <path>: <reason>".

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

std::string systemError(const std::string& op, const std::string& path, int errnum) {
  return op + " " + path + ": " + systemReason(errnum);
}

} // namespace rillo::updater

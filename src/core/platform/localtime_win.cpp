#include "platform/localtime.hpp"

#include <ctime>

namespace rillo::platform {

long LocalUTCOffsetSeconds(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  std::tm utc{};
  if (::localtime_s(&local, &t) != 0 || ::gmtime_s(&utc, &t) != 0) {
    return 0;
  }
  // Both broken-down times read as UTC: their difference is the offset.
  return static_cast<long>(::_mkgmtime(&local) - ::_mkgmtime(&utc));
}

} // namespace rillo::platform

#include "platform/localtime.hpp"

#include <ctime>

namespace rillo::platform {

long LocalUTCOffsetSeconds(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) {
    return 0;
  }
  return local.tm_gmtoff;
}

} // namespace rillo::platform

#pragma once
// The local clock's offset from UTC.

#include <chrono>

namespace rillo::platform {

// Seconds east of UTC in the local time zone at the given moment.
long LocalUTCOffsetSeconds(std::chrono::system_clock::time_point at);

} // namespace rillo::platform

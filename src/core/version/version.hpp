#pragma once
// The release version, fixed when the program is built: the CMake project
// version, or RILLO_VERSION_OVERRIDE.

#include <string_view>

namespace rillo::version {

extern const std::string_view Version;

} // namespace rillo::version

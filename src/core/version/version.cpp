#include "version/version.hpp"

namespace rillo::version {

// constinit: fixed before any code runs, whatever the order of start-up.
constinit const std::string_view Version = RILLO_VERSION_TEXT;

} // namespace rillo::version

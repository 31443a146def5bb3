#pragma once
// Processes: our own id, and starting another program.

#include "errors/error.hpp"

#include <string>
#include <vector>

namespace rillo::platform {

// The id of the running process.
long long CurrentProcessID();

// Starts `path` with `args` (not counting the program name), inheriting our
// standard streams and environment, and does not wait for it. Fails with the
// system's reason when the program cannot be started.
Status StartProcess(const std::string& path, const std::vector<std::string>& args);

} // namespace rillo::platform

#pragma once
// The agent server as a whole: the identity it announces and one connection on
// the standard streams.

#include "errors/error.hpp"
#include "tools.hpp"

#include <istream>
#include <ostream>

namespace rillo::mcpserver {

// The name and release version announced by initialize.
Implementation serverImplementation();

// Serves one connection on `in` and `out` with every tool registered, until the
// input ends (success) or the connection fails (the error).
Status Run(Backend& backend, std::istream& in, std::ostream& out);

} // namespace rillo::mcpserver

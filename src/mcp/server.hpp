#pragma once
// The agent server as a whole: the identity it announces and one connection on
// the standard streams.

#include "errors/error.hpp"
#include "tools.hpp"

#include <cstdio>
#include <functional>

namespace rillo::mcpserver {

// The name and release version announced by initialize.
Implementation serverImplementation();

// Serves one connection on `in` and `out` with every tool registered, until the
// input ends (success) or the connection fails (the error). `open` makes the
// tools' stores when a request first needs a tool: the handshake and
// server/discover are answered without them.
Status Run(const std::function<Backend()>& open, std::FILE* in, std::FILE* out);

} // namespace rillo::mcpserver

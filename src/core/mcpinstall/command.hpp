#pragma once
// The agent server's registration options: --clients, --register CLIENT and
// --unregister CLIENT. The agent server calls this before anything else.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace rillo::mcpinstall {

// Runs the registration option in `args` (the arguments after the program's
// name), writing to `out` and `err`, and returns the exit status; none when
// `args` holds no such option (the program then serves MCP as usual).
std::optional<int> RunRegistrationCommand(const std::vector<std::string>& args, std::ostream& out,
                                          std::ostream& err);

} // namespace rillo::mcpinstall

#pragma once
// Where the agent server program lives, and the entry an agent application
// needs to start it. Used by the desktop program to show how to connect.

#include "errors/error.hpp"

#include <string>
#include <string_view>

namespace rillo::mcpinstall {

// Without the system's suffix: platform::ExecutableFileName adds ".exe" on Windows.
inline constexpr std::string_view kBinaryName = "tessaly-rillo-mcp";
// The developer build tree's place for it, relative to the working folder.
inline constexpr std::string_view kBuildTreeBinary = "build/bin/tessaly-rillo-mcp";
// The command that builds it there, named in the not-found message.
inline constexpr std::string_view kBuildCommand =
    "cmake --preset dev && cmake --build --preset dev --target tessaly-rillo-mcp";

// The absolute path of the agent server: beside the running executable (links
// resolved), else build/bin under the working folder. Errors: "resolve
// executable: %w", "resolve symlinks: %w", "tessaly-rillo-mcp not found beside %s; ...".
Result<std::string> ResolveBinaryPath();

// The same search, starting from `executable` as the OS would report it.
Result<std::string> ResolveBinaryPathFor(const std::string& executable);

// The client configuration entry (seven lines, no final line break) that
// registers the server under "tessaly-rillo" with `binaryPath` as its command.
std::string ConfigJSON(std::string_view binaryPath);

} // namespace rillo::mcpinstall

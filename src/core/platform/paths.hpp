#pragma once
// Folders the operating system gives us.

#include "errors/error.hpp"

#include <optional>
#include <string>

namespace rillo::platform {

// The user's configuration folder: $XDG_CONFIG_HOME when set and absolute, else
// $HOME/.config; empty when neither can be found.
std::optional<std::string> UserConfigDir();

// The user's data folder: $XDG_DATA_HOME when set and absolute, else
// $HOME/.local/share; empty when neither can be found.
std::optional<std::string> UserDataDir();

// The shared temporary folder: $TMPDIR when set, else /tmp.
std::string TempDir();

// Full path of the running program with links resolved; empty when unknown.
std::string ExecutablePath();

// The path with every symbolic link, "." and ".." resolved; the path must exist.
// Errors read like "realpath /a/b: no such file or directory".
Result<std::string> ResolveSymlinks(const std::string& path);

// The process's current working directory.
Result<std::string> CurrentDir();

} // namespace rillo::platform

#pragma once
// The per-user data folder shared by the desktop program and the agent server.

#include <string>

namespace rillo::appdir {

inline constexpr const char* kFolderName = "tessaly-rillo";
// Keys and private writing live there: the folder is for the user alone.
inline constexpr unsigned kFolderMode = 0700;

// The user's configuration folder joined with "tessaly-rillo"; the bare relative
// "tessaly-rillo" when that folder cannot be found. Never fails; does not create it.
std::string Dir();

} // namespace rillo::appdir

#pragma once
// Folders of our own inside the shared temporary folder, which other users can
// write to as well.

#include "errors/error.hpp"

#include <string>
#include <string_view>

namespace rillo::platform {

// A new folder in `parent` named prefix + random characters, created
// exclusively with mode 700.
Result<std::string> CreateTempDir(const std::string& parent, std::string_view prefix);

// Removes a path and everything below it; symbolic links are removed, not followed.
// A missing path is not an error.
Status RemoveAll(const std::string& path);

// Makes sure `path` is a folder that only the current user can reach: creates
// it (mode 700) when missing, else requires a real folder (not a link) owned by
// the current user with no access for others. Fails with
// "unsafe folder %s: <reason>" otherwise, so that nothing is ever read from a
// folder another user could have prepared.
Status EnsurePrivateDir(const std::string& path);

// The numeric id of the current user, for per-user names in shared folders.
unsigned long CurrentUserID();

} // namespace rillo::platform

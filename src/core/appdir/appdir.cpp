/*
 * Finds the per-user folder's path, falling back to one relative to the working directory.
 */
#include "appdir/appdir.hpp"

#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace rillo::appdir {

std::string Dir() {
  if (auto base = platform::UserConfigDir()) {
    return platform::JoinPath(*base, kFolderName);
  }
  return kFolderName;
}

} // namespace rillo::appdir

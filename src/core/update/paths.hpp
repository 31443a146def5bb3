#pragma once
// Where the installed programs are, and handing over to the updater.

#include "errors/error.hpp"

#include <string>
#include <string_view>

namespace rillo::update {

inline constexpr std::string_view kUpdaterName = "tessaly-rillo-updater";

struct InstallPaths {
  std::string DesktopExe;   // the running program, links resolved
  std::string InstallDir;   // its folder
  std::string UpdaterPath;  // the updater beside it
  std::string RelaunchPath; // what the updater starts afterwards: the desktop program
};

// The paths of the running installation. Fails when the running program's own
// path cannot be found.
Result<InstallPaths> ResolveInstallPaths();

// True when the programs in `installDir` are the system package manager's: a
// folder under /usr (also for root, who could write there), or one this user
// cannot write. The package manager updates those, never the updater.
bool ManagedByPackageManager(const std::string& installDir);

// Starts the updater with --artifact, --install-dir, --relaunch and
// --parent-pid (our process id) and does not wait for it. The updater shares
// our standard output and error. Fails with "start updater: %w".
Status launchUpdater(const InstallPaths& paths, const std::string& artifact);

} // namespace rillo::update

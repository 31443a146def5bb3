#pragma once
// Unpacking a release archive and putting its programs in place.

#include "wait.hpp"

#include <string>
#include <vector>

namespace rillo::updater {

// Unpacks `artifact` into a temporary folder and installs its three programs
// into `installDir` all or nothing: all are staged beside their targets (mode
// 755, flushed), then renamed in; a failed step puts back those replaced. Then
// starts `relaunch` from `installDir` whatever happened. Fails with a refusal of
// `unzip`, "copy %s: %s" or a failed file or start operation, followed by
// "; the desktop program could not be started again: %s" if the start failed too.
Status install(const std::string& artifact, const std::string& installDir,
               const std::string& relaunch);

// Unpacks the zip archive into `target` after checking every entry; the first
// bad one refuses it: "invalid zip path: %s" (lands outside `target` or is it),
// "zip entry %s is a symbolic link", "... is not a regular file" (nor a folder),
// "... names the same file as an earlier entry", "... is larger than 256 MiB"
// (declared), "archive has no %s at its top level" (of `requiredFiles`). Stops
// with "zip entry %s holds more data than its header declares" when it does.
Status unzip(const std::string& archive, const std::string& target,
             const std::vector<std::string>& requiredFiles);

// 0, or the errno with which staging the `n`th program (from 1) fails on
// purpose. The shipped program never fails; the test build does on request.
int forcedStagingFailure(int n);

} // namespace rillo::updater

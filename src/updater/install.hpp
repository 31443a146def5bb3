#pragma once
// Unpacking a release archive and putting its programs in place.

#include "wait.hpp"

#include <string>

namespace rillo::updater {

// Unpacks `artifact` into a fresh temporary folder, copies the programs found at
// its top level into `installDir` (in their fixed order) and starts `relaunch`
// from `installDir`. Fails with "invalid zip path: %s", "copy %s: %s" or the
// text of the failed file, archive or start operation.
Failure install(const std::string& artifact, const std::string& installDir,
                const std::string& relaunch);

// Unpacks the zip archive into `target`. Every entry name is checked first: one
// that would land outside `target` (or names `target` itself) fails with
// "invalid zip path: %s" before anything is written.
Failure unzip(const std::string& archive, const std::string& target);

// Replaces `to` with the bytes of `from`, mode 755: the new file is written
// beside `to` and renamed over it, so a running copy of the old program keeps
// working and `to` is never half-written.
Failure copyFile(const std::string& from, const std::string& to);

// 0, or the errno with which staging the `n`th program (from 1) fails on
// purpose. The shipped program never fails; the test build does on request.
int forcedStagingFailure(int n);

} // namespace rillo::updater

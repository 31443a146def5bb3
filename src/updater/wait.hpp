#pragma once
// Waiting for the desktop program to end before its files are replaced.

#include "errors/error.hpp"

#include <chrono>
#include <string>

namespace rillo::updater {

// How long the updater waits for the desktop program at most. The shipped
// program says 300 seconds; a test build links a shorter limit.
std::chrono::milliseconds parentWaitLimit();

// Returns once process `pid` has ended (then after a short settling pause), or
// fails with "timed out waiting for process %d" when it still runs after `maxWait`.
Status waitForProcessExit(long long pid, std::chrono::milliseconds maxWait);

// True while process `pid` runs. An id that names no process (or cannot be a
// process id at all) counts as ended, and so does a zombie awaiting its parent.
bool processAlive(long long pid);

} // namespace rillo::updater

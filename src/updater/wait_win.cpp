#include "wait.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <thread>
#include <windows.h>

namespace rillo::updater {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);
// Gives the ended program a moment to let go of its files before they are replaced.
constexpr auto kSettlePause = std::chrono::milliseconds(500);

// A handle that can wait for the process, or none when no process has this id
// (any more). A process of another user that we may not open still runs.
HANDLE openForWaiting(long long pid, bool& exists) {
  exists = false;
  // 0 is the idle process and ids are 32-bit: neither can be the desktop program.
  if (pid <= 0 || pid > std::numeric_limits<DWORD>::max()) {
    return nullptr;
  }
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 static_cast<DWORD>(pid));
  exists = process != nullptr || ::GetLastError() == ERROR_ACCESS_DENIED;
  return process;
}

} // namespace

bool processAlive(long long pid) {
  bool exists = false;
  HANDLE process = openForWaiting(pid, exists);
  if (process == nullptr) {
    return exists;
  }
  // An ended process stays openable while anyone holds a handle to it.
  const bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return alive;
}

Status waitForProcessExit(long long pid, std::chrono::milliseconds maxWait) {
  bool exists = false;
  HANDLE process = openForWaiting(pid, exists);
  bool ended = !exists;
  if (process != nullptr) {
    const auto limit = static_cast<DWORD>(
        std::min<long long>(maxWait.count(), std::numeric_limits<DWORD>::max() - 1));
    ended = ::WaitForSingleObject(process, limit) == WAIT_OBJECT_0;
    ::CloseHandle(process);
  } else if (exists) {
    // Without the right to wait on it, all that is left is to look again and again.
    const auto deadline = std::chrono::steady_clock::now() + maxWait;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kPollInterval);
      ended = !processAlive(pid);
    }
  }
  if (!ended) {
    return Fail("timed out waiting for process " + std::to_string(pid));
  }
  std::this_thread::sleep_for(kSettlePause);
  return {};
}

} // namespace rillo::updater

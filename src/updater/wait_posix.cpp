#include "wait.hpp"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/types.h>
#include <thread>

namespace rillo::updater {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);
// Gives the ended program a moment to let go of its files before they are replaced.
constexpr auto kSettlePause = std::chrono::milliseconds(500);

// A process that has exited but was not yet reaped by its parent still answers
// kill(); its state letter in /proc/<pid>/stat tells it apart.
bool isZombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  // The command name may itself hold ") ", so the state follows the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) {
    return false;
  }
  return stat[close + 2] == 'Z';
}

bool signalAlive(pid_t pid) {
  if (::kill(pid, 0) != 0) {
    // EPERM: the process exists but belongs to someone else, so it still runs.
    return errno == EPERM;
  }
  return !isZombie(pid);
}

} // namespace

bool processAlive(long long pid) {
  // kill() gives 0 and negative ids a meaning of their own (process groups), so
  // only a positive id in range can name the desktop process.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
    return false;
  }
  return signalAlive(static_cast<pid_t>(pid));
}

Status waitForProcessExit(long long pid, std::chrono::milliseconds maxWait) {
  const auto deadline = std::chrono::steady_clock::now() + maxWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!processAlive(pid)) {
      std::this_thread::sleep_for(kSettlePause);
      return {};
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return Fail("timed out waiting for process " + std::to_string(pid));
}

} // namespace rillo::updater

/*
 * Supplies two hooks steered by environment variables: the limit on waiting for the parent, and an
 * ENOSPC error for the one staging whose number matches.
 */
#include "install.hpp"
#include "wait.hpp"

#include <cerrno>
#include <cstdlib>

namespace rillo::updater {

std::chrono::milliseconds parentWaitLimit() {
  const char* value = std::getenv("TESSALY_RILLO_UPDATER_TEST_WAIT_MS");
  return std::chrono::milliseconds(value != nullptr ? std::atoll(value) : 300000);
}

int forcedStagingFailure(int n) {
  const char* value = std::getenv("TESSALY_RILLO_UPDATER_TEST_FAIL_STAGING");
  return value != nullptr && std::atoi(value) == n ? ENOSPC : 0;
}

} // namespace rillo::updater

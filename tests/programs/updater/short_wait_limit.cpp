/*
 * Supplies the parent wait limit, read in milliseconds from the environment, or five minutes when
 * unset.
 */
#include "wait.hpp"

#include <cstdlib>

namespace rillo::updater {

std::chrono::milliseconds parentWaitLimit() {
  const char* value = std::getenv("TESSALY_RILLO_UPDATER_TEST_WAIT_MS");
  return std::chrono::milliseconds(value != nullptr ? std::atoll(value) : 300000);
}

} // namespace rillo::updater

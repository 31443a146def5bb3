// What the shipped program does where the test build (tests/programs/updater)
// differs.

#include "install.hpp"
#include "wait.hpp"

namespace rillo::updater {

std::chrono::milliseconds parentWaitLimit() {
  return std::chrono::minutes(5);
}

int forcedStagingFailure(int) {
  return 0;
}

} // namespace rillo::updater

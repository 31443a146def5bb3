/*
 * Sets the longest parent wait to five minutes, or 300,000 milliseconds.
 */
#include "wait.hpp"

namespace rillo::updater {

std::chrono::milliseconds parentWaitLimit() {
  return std::chrono::minutes(5);
}

} // namespace rillo::updater

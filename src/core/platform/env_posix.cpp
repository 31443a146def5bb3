#include "platform/env.hpp"

#include <cstdlib>

namespace rillo::platform {

std::optional<std::string> Getenv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

} // namespace rillo::platform

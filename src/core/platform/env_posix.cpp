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

void Setenv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void Unsetenv(const std::string& name) {
  ::unsetenv(name.c_str());
}

} // namespace rillo::platform

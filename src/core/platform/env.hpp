#pragma once
// The process environment.

#include <optional>
#include <string>

namespace rillo::platform {

// The value of an environment variable; empty when it is not set. A variable set
// to the empty string reads as the empty string.
std::optional<std::string> Getenv(const std::string& name);

// Sets or removes a variable of this process (and of the programs it starts).
void Setenv(const std::string& name, const std::string& value);
void Unsetenv(const std::string& name);

} // namespace rillo::platform

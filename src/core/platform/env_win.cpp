#include "platform/env.hpp"
#include "platform/win32.hpp"

#include <cstdlib>

namespace rillo::platform {

// The wide environment: the narrow one holds values in the ANSI code page.
std::optional<std::string> Getenv(const std::string& name) {
  const wchar_t* value = ::_wgetenv(win32::Widen(name).c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return win32::Narrow(value);
}

void Setenv(const std::string& name, const std::string& value) {
  ::_wputenv_s(win32::Widen(name).c_str(), win32::Widen(value).c_str());
}

void Unsetenv(const std::string& name) {
  // An empty value removes the variable on Windows.
  ::_wputenv_s(win32::Widen(name).c_str(), L"");
}

} // namespace rillo::platform

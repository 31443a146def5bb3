#include "update/env.hpp"

#include "unicode/unicode.hpp"
#include "update/build_settings.hpp"

#include <cstdlib>

namespace rillo::update {

std::string osGetenv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? value : "";
}

std::string manifestURL() {
  std::string value(unicode::Trim(osGetenv(kManifestURLVariable)));
  return value.empty() ? std::string(kDefaultManifestURL) : value;
}

} // namespace rillo::update

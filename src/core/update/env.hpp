#pragma once
// Where the release manifest is read from.

#include <string>
#include <string_view>

namespace rillo::update {

inline constexpr std::string_view kManifestURLVariable = "TESSALY_RILLO_UPDATE_MANIFEST_URL";

// TESSALY_RILLO_UPDATE_MANIFEST_URL, trimmed, when that is not empty; else the
// built-in default address.
std::string manifestURL();

// The value of an environment variable; empty when unset.
std::string osGetenv(std::string_view name);

} // namespace rillo::update

#pragma once
// Where a provider's requests go. Each provider's base (everything before the
// adapter's own request paths) can be replaced with the environment variable
// TESSALY_RILLO_<ID>_BASE_URL, for a local model server or a company gateway.

#include "errors/error.hpp"
#include "models/models.hpp"

#include <string>
#include <string_view>

namespace rillo::providers {

// "TESSALY_RILLO_" + the id in upper case + "_BASE_URL".
std::string BaseURLVariable(const models::ProviderID& id);

// The variable's value when it is set and not empty, else `fallback`; trailing
// slashes removed. Only https, or plain http to a loopback address (127.0.0.0/8,
// ::1, localhost), is accepted, without query or fragment; any other value
// fails with a sentence naming the variable (never its value's secrets).
Result<std::string> ResolveBaseURL(const models::ProviderID& id, std::string_view fallback);

} // namespace rillo::providers

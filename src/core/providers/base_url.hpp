#pragma once
// Where a provider's requests go. Each provider's base (everything before the
// adapter's own request paths) can be replaced with the environment variable
// TESSALY_RILLO_<ID>_BASE_URL, for a local model server or a company gateway,
// or with the endpoint saved in the provider's settings; the variable wins.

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

// As above, with the saved endpoint `configured` between the variable and the
// fallback: the variable when set, else `configured` when not blank (under the
// same rules, refused with EndpointProblem's sentence), else `fallback`.
Result<std::string> ResolveBaseURL(const models::ProviderID& id, std::string_view configured,
                                   std::string_view fallback);

// True when the provider's variable is set to something other than blanks, so
// that it is used whatever endpoint is saved.
bool BaseURLVariableSet(const models::ProviderID& id);

// Nothing for a blank text or an address the rules above accept; otherwise the
// sentence "This endpoint is not usable: give an https:// address, …", of kind
// InvalidArgument.
Status EndpointProblem(std::string_view text);

// The endpoint as stored: trimmed, trailing slashes removed.
std::string CleanEndpoint(std::string_view text);

} // namespace rillo::providers

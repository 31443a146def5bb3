#pragma once
// The connection test of the active provider: one authenticated listing
// request, nothing stored or cached.

#include "errors/error.hpp"
#include "models/models.hpp"

#include <string>
#include <string_view>

namespace rillo::providers {

// The status of the configuration's active provider. Not OK, with a sentence
// for the user, when it has no settings entry, no key, or its ping fails; OK
// with "<Label> is reachable" when the ping succeeds. Fails only for an active
// provider outside the catalogue ("unknown provider: <id>") or without adapter.
Result<models::ProviderStatus> CheckActive(const models::AppConfig& config);

// The detail of a failed ping: a NotConfiguredError's own message, else the
// humanised sentence for the error's text.
std::string pingFailureDetail(const Error& error, std::string_view providerName);

} // namespace rillo::providers

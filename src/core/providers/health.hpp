#pragma once
// The connection test of the active provider, or of settings not yet saved,
// and the model listing: one authenticated listing request each, with the
// connection test's time limit; nothing stored or cached.

#include "errors/error.hpp"
#include "models/models.hpp"

#include <stop_token>
#include <string>
#include <string_view>

namespace rillo::providers {

// The status of the configuration's active provider. Not OK, with a sentence
// for the user, when it has no settings entry, no key, or its ping fails; OK
// with "<Label> is reachable" when the ping succeeds. Fails only for an active
// provider outside the catalogue ("unknown provider: <id>") or without adapter.
// A stop ends the ping at once, as a failed one.
Result<models::ProviderStatus> CheckActive(const models::AppConfig& config,
                                           std::stop_token stop = {});

// As CheckActive, for `id` with `settings` (nullptr: no settings entry). A
// provider whose key is optional is tested without one.
Result<models::ProviderStatus> CheckProvider(const models::ProviderID& id,
                                             const models::ProviderSettings* settings,
                                             std::stop_token stop = {});

// The models that the provider's endpoint (the saved one, or the variable's)
// lists. A failure is an error whose message is a sentence for the user,
// worded as a failed connection test's.
Result<std::vector<models::ProviderModel>> ListModels(const models::ProviderID& id,
                                                      const models::ProviderSettings& settings,
                                                      std::stop_token stop = {});

// The detail of a failed ping: a NotConfiguredError's own message, else the
// humanised sentence for the error's text.
std::string pingFailureDetail(const Error& error, std::string_view providerName);

} // namespace rillo::providers

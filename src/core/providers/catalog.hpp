#pragma once
// The provider catalogue: the one definition of provider and model ids, in the
// order in which providers are listed everywhere. Safe on any thread; pure but
// for the settings-aware model lookups, which read the base-URL variable.

#include "errors/error.hpp"
#include "models/models.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rillo::providers {

// The provider for a server of the user's own that speaks Chat Completions.
inline constexpr std::string_view kCustomProvider = "custom";

// A copy of the catalogue rows, in order; the caller may change it.
std::vector<models::ProviderInfo> ListProviders();

// The row whose id equals `id` exactly, or unknownProviderError(id).
Result<models::ProviderInfo> GetProviderInfo(const models::ProviderID& id);

// Every catalogue provider but the custom one with an empty key and its
// default model.
std::map<models::ProviderID, models::ProviderSettings> DefaultProviderSettings();

// `model` when it is one of the provider's model ids (exact match), else the
// provider's default model; for a provider without a model list (custom) the
// trimmed `model`. Called with catalogue ids only.
std::string ResolveModel(const models::ProviderID& id, std::string_view model);

// As above, but any model name that is not blank is kept (trimmed) when the
// provider's requests go elsewhere: the settings name an endpoint of their
// own, or the provider's base-URL variable is set (reads the environment).
std::string ResolveModel(const models::ProviderID& id, const models::ProviderSettings& settings,
                         std::string_view model);

// The model to store when the user gives `model` for the provider with these
// settings (their endpoint as it will be saved): the trimmed name where the
// provider can serve it (any name for the custom provider and where requests
// go elsewhere, as above; else one of the catalogue's ids), the default model
// for a blank one. Any other name is refused, never replaced: an
// InvalidArgument error "OpenAI does not offer the model "x". Choose one of:
// …, or set an endpoint that serves it."
Result<std::string> AcceptModel(const models::ProviderID& id,
                                const models::ProviderSettings& settings, std::string_view model);

// True for the providers that work without an API key (the custom one).
bool APIKeyOptional(const models::ProviderID& id);

// True when `id` is one of the catalogue's provider ids (exact match).
bool IsKnownProvider(const models::ProviderID& id);

// "unknown provider: <id>".
Error unknownProviderError(const models::ProviderID& id);

} // namespace rillo::providers

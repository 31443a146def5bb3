#pragma once
// The provider catalogue: the one definition of provider and model ids, in the
// order in which providers are listed everywhere. Pure; safe on any thread.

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
// settings name an endpoint of their own.
std::string ResolveModel(const models::ProviderID& id, const models::ProviderSettings& settings,
                         std::string_view model);

// True for the providers that work without an API key (the custom one).
bool APIKeyOptional(const models::ProviderID& id);

// True when `id` is one of the catalogue's provider ids (exact match).
bool IsKnownProvider(const models::ProviderID& id);

// "unknown provider: <id>".
Error unknownProviderError(const models::ProviderID& id);

} // namespace rillo::providers

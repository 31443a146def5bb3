#pragma once
// Turning a provider's failure into one sentence for the user, and mining HTTP
// error bodies for the provider's own message. Pure; safe on any thread.

#include "errors/error.hpp"
#include "jsonio/jsonio.hpp"

#include <string>
#include <string_view>

namespace rillo::providers::httpclient {

// The marker that every transport failure (no response at all) carries.
inline constexpr std::string_view kNetworkError = "NETWORK_ERROR";
// The marker of a streamed reply still arriving when its whole time limit
// (10 minutes) ran out; of kind Network as well.
inline constexpr std::string_view kStreamTooLong = "STREAM_TOO_LONG";

// The name under which a provider's service is shown: "OpenAI" → "OpenAI API";
// a name already ending in " api" (any case) is kept; a blank name gives "API".
std::string ProviderAPILabel(std::string_view providerName);

// A sentence for the user about a failed request to the provider. Never fails.
std::string HumanizeProviderMessage(std::string_view message, std::string_view providerName);

// The provider's own message out of an error text or body; the trimmed text
// when none can be found.
std::string ExtractAPIMessage(std::string_view text);

// The reply text trimmed; "<providerName> returned an empty response" when
// nothing is left.
Result<std::string> ExtractAssistantText(std::string_view text, std::string_view providerName);

// ---- Used inside this module (the client words failed exchanges with it) ----

// The message for a failed HTTP exchange: the provider's message, else the
// trimmed body, else "request failed with status <status>".
std::string parseErrorMessage(std::string_view body, long status);

// The message held by an `error` member (null when absent): a string, trimmed,
// or the `message` of an object whose `message` and `code` are strings; else empty.
std::string parseErrorField(const jsonio::Json* raw);

// True when the trimmed text begins with "{" or "[".
bool looksLikeJSON(std::string_view text);

} // namespace rillo::providers::httpclient

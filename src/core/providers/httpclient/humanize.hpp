#pragma once
// Turning a provider's failure into one sentence for the user, and mining HTTP
// error bodies for the provider's own message. Pure; safe on any thread.

#include "errors/error.hpp"
#include "jsonio/jsonio.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rillo::providers::httpclient {

// A 2xx reply without a body.
inline constexpr std::string_view kEmptyResponse = "the provider returned an empty response";
// A 2xx reply that is not the JSON the wire format promises.
inline constexpr std::string_view kUnreadableReply = "the provider's reply could not be read";

// A reply the provider failed with: of kind Http, with its status, its own
// message (see parseErrorMessage; none for an empty body, whose message is
// "request failed with status <status>") and the wait it asked for.
Error HTTPError(long status, std::string_view body, std::optional<std::int64_t> retryAfter);
// An error event of a stream: the provider's own message, of kind Http.
Error ProviderError(std::string message);

// True when no whole reply came: no answer, a connection lost, a stop.
bool NoReply(const Error& error);

// kEmptyResponse, of kind Empty.
Error EmptyResponseError();
// kUnreadableReply, of kind Parse: the decoder's own words stay out of sight.
Error UnreadableReplyError();

// The seconds a Retry-After value asks to wait, at `now`: delta-seconds, or an
// HTTP date (IMF-fixdate, RFC 850 or asctime form; a date already past gives
// 0). Nothing for an empty, malformed or absurdly large value.
std::optional<std::int64_t> ParseRetryAfter(std::string_view value,
                                            std::chrono::system_clock::time_point now);

// "Try again in 30 seconds.", "Try again in 1 second.", "Try again in 5
// minutes." (from two minutes on, rounded up), "Try again in 3 hours." (from
// two hours on, rounded up).
std::string TryAgainIn(std::int64_t seconds);

// One sentence for the user, picked by the error's kind and status: no reply
// ("Cannot reach <Label>. Check your internet connection."), a stream past its
// whole time ("<Label> took too long to reply. ..."), a failed reply (by its
// status when it said nothing, else HumanizeProviderMessage of the provider's
// own words), and our own errors as "<Label>: <message>". When the reply asked
// to wait (Retry-After on a 429 or 503), the sentence says how long instead of
// "Wait a moment" or "in a few minutes".
std::string HumanizeProviderError(const Error& error, std::string_view providerName);

// Where a request went, for a server of the user's own.
struct OwnAddress {
  std::string_view address; // the base the user gave, as used
  std::string_view path;    // the request's path under it ("/chat/completions")
  bool keySent = true;      // an Authorization or key header went with it
};

// The sentence for a failure at an address of the user's own (an endpoint or a
// base-URL variable in place of the provider's API), naming the address:
// nothing answered, no answer in time, a key asked for or refused, no such
// path, busy with a Retry-After, an empty or unreadable reply. Nothing for any
// other failure, which is worded as for the provider.
std::optional<std::string> OwnServerSentence(const Error& error, const OwnAddress& where);

// The name under which a provider's service is shown: "OpenAI" → "OpenAI API";
// a name already ending in " api" (any case) is kept; a blank name gives "API".
std::string ProviderAPILabel(std::string_view providerName);

// A sentence for the user out of the provider's own message: a key refused, a
// rate limit, a server fault when its words say so, else the message itself
// when it is short and not JSON. Never fails.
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

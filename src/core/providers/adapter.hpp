#pragma once
// One adapter per catalogue provider, each turning a draft request into one
// request to that provider's chat API, and the registry that finds them.
// Adapters are immutable constants, safe to call from any thread at once.

#include "errors/error.hpp"
#include "models/models.hpp"
#include "providers/httpclient/client.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace rillo::providers {

struct ServerSentEvent;

// How a streamed draft ended.
enum class StreamEnd {
  Complete, // the provider said the draft was finished
  Stopped,  // the caller's stop token ended it
  CutOff,   // an error event, a lost connection or an early end after text arrived
};

struct StreamedText {
  std::string text; // everything that arrived; trimmed when Complete
  StreamEnd end = StreamEnd::Complete;
  std::optional<Error> cause; // why a CutOff draft ended
};

// Called with each piece of draft text as it arrives, on the calling thread.
using TextSink = std::function<void(std::string_view piece)>;

class Adapter {
public:
  virtual ~Adapter() = default;

  // The draft text, trimmed and never empty. Fails with a NotConfiguredError
  // for a blank key (nothing sent), the transport's failure when no reply
  // arrives, an error of kind Http for a failed reply (see HTTPError), the
  // decoder's message for a reply that is not the expected JSON, and "<Name>
  // returned an empty response" for a reply without text.
  // A stop ends the exchange within a few tens of milliseconds (kind
  // Canceled); `progress` hears when the request has gone out and the reply
  // has come in.
  virtual Result<std::string> Generate(const models::AdapterGenerateRequest& request,
                                       std::stop_token stop = {},
                                       const httpclient::Progress& progress = {}) const = 0;

  // Generate's request with streaming asked for ("stream": true; Google's
  // streamGenerateContent with alt=sse); the text goes to `onText` as it
  // arrives. Fails as Generate while no text has arrived; a stop before any
  // text is Stopped with no text. After text arrived, an error event, a lost
  // connection or an end without the provider's closing mark is CutOff with
  // the cause. A 2xx reply that is one JSON body (a server that does not
  // stream) is read as Generate reads it and handed over whole. `progress`
  // hears of each piece too.
  virtual Result<StreamedText> GenerateStream(const models::AdapterGenerateRequest& request,
                                              const TextSink& onText, std::stop_token stop = {},
                                              const httpclient::Progress& progress = {}) const = 0;

  // The provider this adapter serves.
  virtual models::ProviderID ID() const = 0;

  // One cheap authenticated listing request proving the key and the endpoint
  // work; any 2xx reply succeeds. Errors as for Generate.
  Status Ping(const std::string& apiKey, std::stop_token stop = {}) const {
    return PingAt(apiKey, "", std::move(stop));
  }

  // Ping against the saved endpoint `baseURL` (empty: the provider's own; the
  // base-URL variable still wins).
  virtual Status PingAt(const std::string& apiKey, const std::string& baseURL,
                        std::stop_token stop = {}) const = 0;

  // The models the endpoint lists, in its order, through the connection test's
  // client. Errors as for Ping; a reply without a readable list fails with
  // "<Name> returned a model list that could not be read".
  virtual Result<std::vector<models::ProviderModel>>
  ListModels(const std::string& apiKey, const std::string& baseURL,
             std::stop_token stop = {}) const = 0;
};

// The registry's adapter for `id`, or "no adapter registered for provider: <id>".
Result<const Adapter*> GetAdapter(const models::ProviderID& id);

// The adapters, one per catalogue provider, in catalogue order.
const std::vector<const Adapter*>& Adapters();

// The provider a configuration makes active: its catalogue row, its saved
// settings (empty when it has none) and its adapter.
struct ActiveProvider {
  models::ProviderInfo Info;
  models::ProviderSettings Settings;
  const providers::Adapter* Adapter = nullptr;
};
Result<ActiveProvider> ResolveActive(const models::AppConfig& config);

// The error of a provider without an API key: its message is `message`
// unchanged, its kind NotConfigured.
Error NotConfiguredError(std::string message);

// True when the error, or any error it wraps, is a NotConfiguredError.
bool IsNotConfigured(const Error& error);

// Nothing when the key holds anything but white space; otherwise the
// NotConfiguredError "add your <providerName> API key in Settings → AI model".
Status RequireAPIKey(std::string_view apiKey, std::string_view providerName);

// The shared body of every adapter's Ping: RequireAPIKey first, then the base
// (the adapter's ResolveBaseURL answer), then one GET of `path` under it.
Status PingListing(const std::string& apiKey, std::string_view providerName,
                   const Result<std::string>& base, std::string_view path,
                   const httpclient::Headers& headers, std::stop_token stop);

// The body of one GET of `path` under the base, when the base is usable.
Result<std::string> FetchListing(const Result<std::string>& base, std::string_view path,
                                 const httpclient::Headers& headers, std::stop_token stop);

// What one event of a draft stream carries.
struct StreamStep {
  std::string text;      // draft text, possibly empty
  bool finished = false; // the provider marked the draft finished
  bool last = false;     // nothing more is to be read
};

// Reads one event; fails with the provider's message for an error event
// (httpclient::ProviderError).
using StepDecoder = std::function<Result<StreamStep>(const ServerSentEvent&)>;
// Reads a whole 2xx JSON reply as Generate does.
using ReplyDecoder = std::function<Result<std::string>(std::string_view body)>;

// The streaming exchange every adapter shares (see Adapter::GenerateStream):
// one POST through the shared POST client, its events read by `decode`.
Result<StreamedText> StreamDraft(const std::string& url, const httpclient::Headers& headers,
                                 const jsonio::Json& body, std::string_view providerName,
                                 const StepDecoder& decode, const ReplyDecoder& whole,
                                 const TextSink& onText, std::stop_token stop,
                                 const httpclient::Progress& progress);

// The cause of a CutOff draft whose stream ended without the closing mark, of
// kind Unfinished.
inline constexpr std::string_view kStreamUnfinished =
    "the reply ended before the draft was finished";

// `error` of a request to `base` + `path`, worded for an address of the user's
// own when `own` (an endpoint or a base-URL variable in place of the
// provider's API): an AlreadyHuman error naming the address, keeping the
// reply's status and wait. Otherwise, or when no such sentence fits, `error`.
Error AtAddress(Error error, std::string_view base, bool own, std::string_view path, bool keySent);

// The error of a listing whose reply is not the expected JSON.
Error unreadableListing(std::string_view providerName);

} // namespace rillo::providers

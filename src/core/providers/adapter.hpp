#pragma once
// One adapter per catalogue provider, each turning a draft request into one
// request to that provider's chat API, and the registry that finds them.
// Adapters are immutable constants, safe to call from any thread at once.

#include "errors/error.hpp"
#include "models/models.hpp"
#include "providers/httpclient/client.hpp"

#include <string>
#include <string_view>

namespace rillo::providers {

class Adapter {
public:
  virtual ~Adapter() = default;

  // The draft text, trimmed and never empty. Fails with a NotConfiguredError
  // for a blank key (nothing sent), "NETWORK_ERROR" when no reply arrives, the
  // provider's own message for an HTTP failure, the decoder's message for a
  // reply that is not the expected JSON, and "<Name> returned an empty
  // response" for a reply without text.
  virtual Result<std::string> Generate(const models::AdapterGenerateRequest& request) const = 0;

  // The provider this adapter serves.
  virtual models::ProviderID ID() const = 0;

  // One cheap authenticated listing request proving the key and the endpoint
  // work; any 2xx reply succeeds. Errors as for Generate.
  Status Ping(const std::string& apiKey) const { return PingAt(apiKey, ""); }

  // Ping against the saved endpoint `baseURL` (empty: the provider's own; the
  // base-URL variable still wins).
  virtual Status PingAt(const std::string& apiKey, const std::string& baseURL) const = 0;

  // The models the endpoint lists, in its order, through the connection test's
  // client. Errors as for Ping; a reply without a readable list fails with
  // "<Name> returned a model list that could not be read".
  virtual Result<std::vector<models::ProviderModel>>
  ListModels(const std::string& apiKey, const std::string& baseURL) const = 0;
};

// The registry's adapter for `id`, or "no adapter registered for provider: <id>".
Result<const Adapter*> GetAdapter(const models::ProviderID& id);

// The adapters, one per catalogue provider, in catalogue order.
const std::vector<const Adapter*>& Adapters();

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
                   const httpclient::Headers& headers);

// The body of one GET of `path` under the base, when the base is usable.
Result<std::string> FetchListing(const Result<std::string>& base, std::string_view path,
                                 const httpclient::Headers& headers);

// The error of a listing whose reply is not the expected JSON.
Error unreadableListing(std::string_view providerName);

} // namespace rillo::providers

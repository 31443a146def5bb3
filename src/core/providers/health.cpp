/*
 * Turns a provider id and its settings into a connection status or a model list, and words
 * failures for the user. CheckActive looks up the active provider's settings and hands over to
 * CheckProvider, which pings only once the catalogue, settings, key and adapter steps have passed.
 * ListModels starts with the same catalogue and adapter lookups but reports a failed call as an
 * error, not as a status. Both word such a failure through PingFailure.
 */
#include "providers/health.hpp"

#include "errors/try.hpp"
#include "providers/adapter.hpp"
#include "providers/catalog.hpp"
#include "providers/httpclient/humanize.hpp"
#include "unicode/unicode.hpp"

namespace rillo::providers {

// An error already marked as worded comes back unchanged, so its sentence isn't wrapped in a
// second one.
Error PingFailure(const Error& error, std::string_view providerName) {
  if (error.worded()) {
    return error;
  }
  if (const Error* notConfigured = error.Find(ErrorKind::NotConfigured)) {
    Error worded(notConfigured->message(), ErrorKind::NotConfigured);
    return worded.MarkWorded();
  }
  return httpclient::WordProviderError(error, providerName);
}

std::string pingFailureDetail(const Error& error, std::string_view providerName) {
  return PingFailure(error, providerName).message();
}

Result<models::ProviderStatus> CheckActive(const models::AppConfig& config, std::stop_token stop) {
  auto settings = config.Providers.find(config.ActiveProvider);
  // A missing entry becomes nullptr, so CheckProvider can tell "no settings" from "settings
  // without a key". The pointer leads into `config`, which must stay unchanged during the call.
  return CheckProvider(config.ActiveProvider,
                       settings == config.Providers.end() ? nullptr : &settings->second,
                       std::move(stop));
}

Result<models::ProviderStatus> CheckProvider(const models::ProviderID& id,
                                             const models::ProviderSettings* settings,
                                             std::stop_token stop) {
  auto info = RILLO_TRY(GetProviderInfo(id));
  const std::string label = httpclient::ProviderAPILabel(info.Name);
  if (settings == nullptr) {
    return models::ProviderStatus{false, "Configure " + label + " in Settings → AI model",
                                  std::string(KindName(ErrorKind::NotConfigured))};
  }
  // A key of blanks alone counts as missing, unless the provider's key is optional.
  if (unicode::IsBlank(settings->APIKey) && !APIKeyOptional(id)) {
    return models::ProviderStatus{false, "Add your " + label + " key in Settings → AI model",
                                  std::string(KindName(ErrorKind::NotConfigured))};
  }
  const Adapter* adapter = RILLO_TRY(GetAdapter(id));
  // The key goes out as stored: a key with blanks is the user's to fix.
  if (auto ok = adapter->PingAt(settings->APIKey, settings->BaseURL, std::move(stop)); !ok) {
    // Message and kind are both taken from the worded error, so the two always belong together in
    // the status.
    const Error failure = PingFailure(ok.error(), info.Name);
    return models::ProviderStatus{false, failure.message(), std::string(KindName(failure.kind()))};
  }
  return models::ProviderStatus{true, label + " is reachable", ""};
}

Result<std::vector<models::ProviderModel>> ListModels(const models::ProviderID& id,
                                                      const models::ProviderSettings& settings,
                                                      std::stop_token stop) {
  auto info = RILLO_TRY(GetProviderInfo(id));
  const Adapter* adapter = RILLO_TRY(GetAdapter(id));
  auto listed = adapter->ListModels(settings.APIKey, settings.BaseURL, std::move(stop));
  if (!listed) {
    return Fail(PingFailure(listed.error(), info.Name));
  }
  return listed;
}

} // namespace rillo::providers

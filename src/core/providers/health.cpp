#include "providers/health.hpp"

#include "providers/adapter.hpp"
#include "providers/catalog.hpp"
#include "providers/httpclient/humanize.hpp"
#include "unicode/unicode.hpp"

namespace rillo::providers {

std::string pingFailureDetail(const Error& error, std::string_view providerName) {
  if (const Error* notConfigured = error.Find(ErrorKind::NotConfigured)) {
    return notConfigured->message();
  }
  return httpclient::HumanizeProviderMessage(error.message(), providerName);
}

Result<models::ProviderStatus> CheckActive(const models::AppConfig& config) {
  auto info = GetProviderInfo(config.ActiveProvider);
  if (!info) {
    return Fail(info.error());
  }
  const std::string label = httpclient::ProviderAPILabel(info->Name);
  auto settings = config.Providers.find(config.ActiveProvider);
  if (settings == config.Providers.end()) {
    return models::ProviderStatus{false, "Configure " + label + " in Settings → AI model"};
  }
  if (unicode::IsBlank(settings->second.APIKey)) {
    return models::ProviderStatus{false, "Add your " + label + " key in Settings → AI model"};
  }
  auto adapter = GetAdapter(config.ActiveProvider);
  if (!adapter) {
    return Fail(adapter.error());
  }
  // The key goes out as stored: a key with blanks is the user's to fix.
  if (auto ok = (*adapter)->Ping(settings->second.APIKey); !ok) {
    return models::ProviderStatus{false, pingFailureDetail(ok.error(), info->Name)};
  }
  return models::ProviderStatus{true, label + " is reachable"};
}

} // namespace rillo::providers

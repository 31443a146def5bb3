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
  if (error.kind() == ErrorKind::AlreadyHuman) {
    return error.message();
  }
  return httpclient::HumanizeProviderError(error, providerName);
}

Result<models::ProviderStatus> CheckActive(const models::AppConfig& config, std::stop_token stop) {
  auto settings = config.Providers.find(config.ActiveProvider);
  return CheckProvider(config.ActiveProvider,
                       settings == config.Providers.end() ? nullptr : &settings->second,
                       std::move(stop));
}

Result<models::ProviderStatus> CheckProvider(const models::ProviderID& id,
                                             const models::ProviderSettings* settings,
                                             std::stop_token stop) {
  auto info = GetProviderInfo(id);
  if (!info) {
    return Fail(info.error());
  }
  const std::string label = httpclient::ProviderAPILabel(info->Name);
  if (settings == nullptr) {
    return models::ProviderStatus{false, "Configure " + label + " in Settings → AI model"};
  }
  if (unicode::IsBlank(settings->APIKey) && !APIKeyOptional(id)) {
    return models::ProviderStatus{false, "Add your " + label + " key in Settings → AI model"};
  }
  auto adapter = GetAdapter(id);
  if (!adapter) {
    return Fail(adapter.error());
  }
  // The key goes out as stored: a key with blanks is the user's to fix.
  if (auto ok = (*adapter)->PingAt(settings->APIKey, settings->BaseURL, std::move(stop)); !ok) {
    return models::ProviderStatus{false, pingFailureDetail(ok.error(), info->Name)};
  }
  return models::ProviderStatus{true, label + " is reachable"};
}

Result<std::vector<models::ProviderModel>> ListModels(const models::ProviderID& id,
                                                      const models::ProviderSettings& settings,
                                                      std::stop_token stop) {
  auto info = GetProviderInfo(id);
  if (!info) {
    return Fail(info.error());
  }
  auto adapter = GetAdapter(id);
  if (!adapter) {
    return Fail(adapter.error());
  }
  auto listed = (*adapter)->ListModels(settings.APIKey, settings.BaseURL, std::move(stop));
  if (!listed) {
    return Fail(pingFailureDetail(listed.error(), info->Name), ErrorKind::AlreadyHuman);
  }
  return listed;
}

} // namespace rillo::providers

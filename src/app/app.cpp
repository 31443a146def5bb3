#include "app/app.hpp"

#include "appdir/appdir.hpp"
#include "providers/catalog.hpp"
#include "version/version.hpp"

namespace rillo::app {

App::App(std::optional<std::string> dataDir) : dataDirOverride_(std::move(dataDir)) {}

void App::Startup(shell::Context& ctx) {
  std::string dir = dataDirOverride_ ? *dataDirOverride_ : appdir::Dir();
  auto configStore = config::NewStore(dir);

  std::lock_guard lock(mu_);
  ctx_ = &ctx;
  configDir_ = std::move(dir);
  configStore_ = std::move(configStore);
  started_ = true;
  started_cv_.notify_all();
}

void App::waitStarted() {
  std::unique_lock lock(mu_);
  started_cv_.wait(lock, [this] { return started_; });
}

Result<models::AppConfig> App::GetConfig() {
  waitStarted();
  return configStore_->Get();
}

Result<models::AppConfig> App::SaveConfig(const models::AppConfigUpdate& update) {
  waitStarted();
  return configStore_->Save(update);
}

std::vector<models::ProviderInfo> App::ListProviders() {
  return providers::ListProviders();
}

std::string App::GetAppVersion() {
  return std::string(version::Version);
}

Result<models::UpdateInfo> App::CheckForUpdate() {
  models::UpdateInfo info;
  info.CurrentVersion = GetAppVersion();
  return info;
}

Status App::StartUpdate() {
  return Fail("update service unavailable");
}

} // namespace rillo::app

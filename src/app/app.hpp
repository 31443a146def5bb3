#pragma once
// The application object: owns the stores and services for the whole run and
// offers the operations that the page calls. Operations may run on any thread
// and at the same time; those that need the stores wait until the start-up
// hook has built them.

#include "app/shell/shell.hpp"
#include "config/store.hpp"
#include "errors/error.hpp"
#include "models/models.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rillo::app {

class App {
public:
  // `dataDir` replaces the per-user data folder (tests).
  explicit App(std::optional<std::string> dataDir = std::nullopt);

  // The start-up hook: keeps the context, resolves the data folder and builds
  // the stores and services. Runs once, on a thread of its own.
  void Startup(shell::Context& ctx);

  Result<models::AppConfig> GetConfig();
  Result<models::AppConfig> SaveConfig(const models::AppConfigUpdate& update);

  // The catalogue; never fails and needs no store.
  std::vector<models::ProviderInfo> ListProviders();

  std::string GetAppVersion();
  // Without an update service: only the current version, no error.
  Result<models::UpdateInfo> CheckForUpdate();
  // Without an update service: "update service unavailable".
  Status StartUpdate();

private:
  void waitStarted();

  std::optional<std::string> dataDirOverride_;

  std::mutex mu_;
  std::condition_variable started_cv_;
  bool started_ = false;

  // Set once by Startup, read after waitStarted.
  shell::Context* ctx_ = nullptr;
  std::string configDir_;
  std::shared_ptr<config::Store> configStore_;
};

} // namespace rillo::app

#pragma once
// The desktop program's update service: the checks with their mandatory-update
// gate, and one update at a time from download to hand-off.

#include "errors/error.hpp"
#include "models/models.hpp"
#include "update/check.hpp"
#include "update/paths.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>

namespace rillo::update {

using ProgressEmitter = std::function<void(const models::UpdateProgress&)>;

class Service {
public:
  // Where the installation is; tests point it at a folder of their own.
  using InstallPathsResolver = std::function<Result<InstallPaths>()>;

  // `configDir` holds the check cache; `emit` (may be empty) receives progress.
  Service(std::string configDir, ProgressEmitter emit,
          InstallPathsResolver installPaths = ResolveInstallPaths);

  // The package check on our data folder; a good answer (also one from the
  // cache) becomes the one the gate reads. A failure leaves the last answer.
  // A stop ends the fetch at once; `progress` hears how far it has come.
  Result<models::UpdateInfo> Check(std::stop_token stop = {},
                                   const platform::http::Progress& progress = {});

  // True when the last good check found this version below the minimum.
  bool GenerationBlocked() const;

  // Runs a whole update on the caller's thread: check, download, verify,
  // stage, start the updater. Returns once the updater runs or a step failed.
  // A second call while one runs fails at once with "update already in
  // progress" and reports nothing.
  Status Start(std::stop_token stop = {});

private:
  Status run(std::stop_token stop);
  void recordCheck(const models::UpdateInfo& info);
  void progress(std::string phase, int percent, std::string message) const;

  std::string configDir_;
  std::mutex mu_;
  bool running_ = false;
  ProgressEmitter emit_;
  InstallPathsResolver installPaths_;
  mutable std::shared_mutex checkMu_;
  models::UpdateInfo lastInfo_;
  bool hasLastInfo_ = false;
};

std::unique_ptr<Service> NewService(std::string configDir, ProgressEmitter emit);

} // namespace rillo::update

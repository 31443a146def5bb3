#include "app/app.hpp"
#include "errors/try.hpp"
#include "version/version.hpp"

#include <mutex>
#include <stop_token>

namespace rillo::app {

std::string App::GetAppVersion() {
  return std::string(version::Version);
}

Result<models::UpdateInfo> App::CheckForUpdate(std::stop_token stop) {
  auto service = updateService();
  if (!service) {
    models::UpdateInfo info;
    info.CurrentVersion = GetAppVersion();
    return info;
  }
  auto info = RILLO_TRY(service->Check(std::move(stop)));
  info.PackageManaged = packageManaged();
  return info;
}

bool App::packageManaged() const {
  auto paths = updateHooks_.InstallPaths ? updateHooks_.InstallPaths()
                                         : Result<update::InstallPaths>(Fail("no install paths"));
  return paths && update::ManagedByPackageManager(paths->InstallDir);
}

Status App::StartUpdate() {
  auto service = updateService();
  if (!service) {
    return Fail("update service unavailable");
  }
  if (packageManaged()) {
    return Fail("update it with your package manager");
  }
  std::lock_guard lock(mu_);
  shell::Context& ctx = *ctx_;
  updateTasks_.emplace_back([service, &ctx, exit = updateHooks_.Exit](std::stop_token stop) {
    if (auto started = service->Start(stop); !started) {
      ctx.Emit("update:error", shell::FailureRecord(started.error()));
      return;
    }
    // The updater waits for this process to end before it replaces the programs.
    ctx.Emit("update:done", true);
    ctx.Quit();
    exit(0);
  });
  return {};
}

} // namespace rillo::app

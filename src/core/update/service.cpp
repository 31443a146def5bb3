#include "update/service.hpp"

#include "errors/try.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/tempdirs.hpp"
#include "update/download.hpp"
#include "update/manifest.hpp"
#include "update/semver.hpp"
#include "update/staging.hpp"
#include "version/version.hpp"

namespace rillo::update {

namespace {

// The manifest's version names files; it must not be able to point elsewhere.
bool usableInFileName(std::string_view version) {
  return version.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         version != "." && version != "..";
}

} // namespace

Service::Service(std::string configDir, ProgressEmitter emit, InstallPathsResolver installPaths)
    : configDir_(std::move(configDir)), emit_(std::move(emit)),
      installPaths_(std::move(installPaths)) {}

std::unique_ptr<Service> NewService(std::string configDir, ProgressEmitter emit) {
  return std::make_unique<Service>(std::move(configDir), std::move(emit));
}

Result<models::UpdateInfo> Service::Check(std::stop_token stop,
                                          const platform::http::Progress& progress) {
  auto info = update::Check(std::move(stop), configDir_, progress);
  if (info) {
    recordCheck(*info);
  }
  return info;
}

void Service::recordCheck(const models::UpdateInfo& info) {
  std::unique_lock lock(checkMu_);
  lastInfo_ = info;
  hasLastInfo_ = true;
}

bool Service::GenerationBlocked() const {
  std::shared_lock lock(checkMu_);
  return hasLastInfo_ && lastInfo_.Mandatory;
}

void Service::progress(std::string phase, int percent, std::string message) const {
  if (emit_) {
    emit_(models::UpdateProgress{std::move(phase), percent, std::move(message)});
  }
}

Status Service::Start(std::stop_token stop) {
  {
    std::lock_guard lock(mu_);
    if (running_) {
      return Fail("update already in progress");
    }
    running_ = true;
  }
  Status result = run(stop);
  std::lock_guard lock(mu_);
  running_ = false;
  return result;
}

Status Service::run(std::stop_token stop) {
  auto paths = RILLO_TRY(installPaths_());
  auto bundled = platform::Exists(paths.UpdaterPath);
  if (!bundled) {
    return Fail(bundled.error());
  }
  if (!*bundled) {
    return Fail("updater not bundled (" + paths.UpdaterPath +
                    "): install the latest build manually once",
                ErrorKind::NotExist);
  }
  progress("checking", 0, "Checking for update…");
  auto manifest = FetchManifest(stop);
  if (!manifest) {
    return Fail(manifest.error());
  }
  if (Compare(manifest->Version, version::Version) != 1) {
    return Fail("already on latest version");
  }
  if (!usableInFileName(manifest->Version)) {
    return Fail("manifest version \"" + manifest->Version + "\" cannot name a file",
                ErrorKind::Parse);
  }
  auto tempDir = RILLO_TRY(platform::CreateTempDir(platform::TempDir(), "tessaly-rillo-update-"));
  const std::string archive = platform::JoinPath(tempDir, artifactFilename(manifest->Version));
  progress("downloading", 0, "Downloading…");
  auto downloaded = DownloadAsset(stop, *manifest, archive, [this](int percent, std::string_view) {
    progress("downloading", percent, "Downloading…");
  });
  if (!downloaded) {
    (void)platform::RemoveAll(tempDir);
    return downloaded;
  }
  auto staged = persistArtifact(archive, manifest->Version);
  (void)platform::RemoveAll(tempDir);
  if (!staged) {
    return Fail(staged.error());
  }
  progress("installing", 0, "Installing…");
  if (auto launched = launchUpdater(paths, *staged); !launched) {
    return launched;
  }
  progress("restarting", 100, "Restarting…");
  return {};
}

} // namespace rillo::update

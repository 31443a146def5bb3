#include "update/paths.hpp"

#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace rillo::update {

Result<InstallPaths> ResolveInstallPaths() {
  std::string exe = platform::ExecutablePath();
  if (exe.empty()) {
    return Fail("cannot find the path of the running program", ErrorKind::NotExist);
  }
  InstallPaths paths;
  paths.DesktopExe = exe;
  paths.InstallDir = platform::DirName(exe);
  paths.UpdaterPath = platform::JoinPath(paths.InstallDir, kUpdaterName);
  paths.RelaunchPath = exe;
  return paths;
}

bool ManagedByPackageManager(const std::string& installDir) {
  return installDir == "/usr" || installDir.starts_with("/usr/") ||
         !platform::CanWriteDirectory(installDir);
}

Status launchUpdater(const InstallPaths& paths, const std::string& artifact) {
  const std::string pid = std::to_string(platform::CurrentProcessID());
  auto started = platform::StartProcess(paths.UpdaterPath,
                                        {"--artifact", artifact, "--install-dir", paths.InstallDir,
                                         "--relaunch", paths.RelaunchPath, "--parent-pid", pid});
  if (!started) {
    return Fail(Error::Prefix("start updater: ", started.error()));
  }
  return {};
}

} // namespace rillo::update

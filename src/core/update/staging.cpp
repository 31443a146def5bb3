#include "update/staging.hpp"

#include "errors/try.hpp"
#include "platform/filewriter.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/tempdirs.hpp"
#include "update/build_settings.hpp"

namespace rillo::update {

namespace {

// ".zip" unless the file's own name carries an extension.
std::string extensionOf(const std::string& path) {
  const auto dot = path.rfind('.');
  const auto slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return ".zip";
  }
  return path.substr(dot);
}

} // namespace

std::string artifactFilename(std::string_view version) {
  return "tessaly-rillo-" + std::string(kPlatformKey) + "-" + std::string(version) + ".zip";
}

std::string StagingDir() {
  const std::string base = platform::JoinPath(
      platform::TempDir(), "tessaly-rillo-" + std::to_string(platform::CurrentUserID()));
  return platform::JoinPath(base, "update");
}

Result<std::string> persistArtifact(const std::string& downloaded, std::string_view version) {
  const std::string staging = StagingDir();
  for (const auto& dir : {platform::DirName(staging), staging}) {
    RILLO_TRY(platform::EnsurePrivateDir(dir));
  }
  const std::string target =
      platform::JoinPath(staging, "pending-" + std::string(version) + extensionOf(downloaded));
  (void)platform::Remove(target);
  if (platform::Rename(downloaded, target)) {
    return target;
  }
  // Renaming fails across file systems; copy instead.
  RILLO_TRY(copyFile(downloaded, target));
  (void)platform::Remove(downloaded);
  return target;
}

Status copyFile(const std::string& from, const std::string& to) {
  auto bytes = RILLO_TRY(platform::ReadFile(from));
  auto out = RILLO_TRY(platform::FileWriter::Create(to, 0666));
  if (auto written = out.Write(bytes); !written) {
    return written;
  }
  return out.Close();
}

} // namespace rillo::update

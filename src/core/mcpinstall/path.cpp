/*
 * Finds the agent server program on disk and builds the client configuration text that names it.
 * ResolveBinaryPath supplies the running executable's path to ResolveBinaryPathFor, which tries
 * two places in turn. ConfigJSON does no lookup and uses the path it is given.
 */
#include "mcpinstall/path.hpp"

#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "unicode/unicode.hpp"

namespace rillo::mcpinstall {

namespace {

// Something that opens as a file: it exists (links followed) and is not a folder.
bool isUsableFile(const std::string& path) {
  return platform::ResolveSymlinks(path).has_value() && !platform::IsDirectory(path);
}

std::string absolute(const std::string& path) {
  if (platform::IsAbsolutePath(path)) {
    return path;
  }
  auto cwd = platform::CurrentDir();
  // When the working folder cannot be read, the path comes back still relative.
  return cwd ? platform::JoinPath(*cwd, path) : path;
}

} // namespace

Result<std::string> ResolveBinaryPath() {
  std::string executable = platform::ExecutablePath();
  if (executable.empty()) {
    return Fail(Error::Prefix("resolve executable: ",
                              Error("cannot read /proc/self/exe", ErrorKind::NotExist)));
  }
  return ResolveBinaryPathFor(executable);
}

Result<std::string> ResolveBinaryPathFor(const std::string& executable) {
  auto resolved = platform::ResolveSymlinks(executable);
  if (!resolved) {
    return Fail(Error::Prefix("resolve symlinks: ", resolved.error()));
  }
  // Order matters: a program beside the executable wins over one in the build tree. Links are
  // resolved first, so a linked executable leads to its real folder.
  const std::string candidates[] = {
      platform::JoinPath(platform::DirName(*resolved), platform::ExecutableFileName(kBinaryName)),
      platform::ExecutableFileName(kBuildTreeBinary),
  };
  for (const auto& candidate : candidates) {
    if (isUsableFile(candidate)) {
      return absolute(candidate);
    }
  }
  return Fail(
      "tessaly-rillo-mcp not found beside " + *resolved +
          "; build it into build/bin from the source folder with: " + std::string(kBuildCommand),
      ErrorKind::NotExist);
}

std::string ConfigJSON(std::string_view binaryPath) {
  std::string out = "{\n"
                    "  \"mcpServers\": {\n"
                    "    \"tessaly-rillo\": {\n"
                    "      \"command\": ";
  // The only variable part; quotes or backslashes in a path would otherwise break the string.
  out += unicode::Quote(binaryPath, unicode::QuoteForm::JSON);
  out += "\n"
         "    }\n"
         "  }\n"
         "}";
  return out;
}

} // namespace rillo::mcpinstall

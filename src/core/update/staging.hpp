#pragma once
// Naming the downloaded archive and keeping it where the updater will read it.

#include "errors/error.hpp"

#include <string>
#include <string_view>

namespace rillo::update {

// "tessaly-rillo-<platform>-<version>.zip".
std::string artifactFilename(std::string_view version);

// Where archives wait for the updater: "tessaly-rillo-<uid>/update" in the
// system's temporary folder (never the data folder). The per-user name keeps
// users of one machine apart.
std::string StagingDir();

// Moves the downloaded file to "pending-<version><extension>" in the staging
// folder, replacing a file of that name, and returns the new path. Both
// staging levels must be folders that only this user can reach (they are
// created so when missing); otherwise fails with "unsafe folder %s: ...".
Result<std::string> persistArtifact(const std::string& downloaded, std::string_view version);

// Copies the content of `from` over `to`, creating or truncating it.
Status copyFile(const std::string& from, const std::string& to);

} // namespace rillo::update

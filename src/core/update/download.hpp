#pragma once
// Downloading a release archive and proving it is the one the manifest names.

#include "errors/error.hpp"
#include "update/manifest.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace rillo::update {

// Called with a whole percent (0–100) and a short message.
using PercentCallback = std::function<void(int percent, std::string_view message)>;

inline constexpr std::chrono::milliseconds kDownloadTimeLimit{2 * 3600 * 1000};
// The largest archive downloaded, whatever the manifest or the server says.
inline constexpr std::int64_t kDownloadMaxBytes = std::int64_t{1} << 30;

// Downloads this platform's asset of the manifest to `target` ("manifest
// missing asset %q" when there is none).
Status DownloadAsset(std::stop_token stop, const Manifest& manifest, const std::string& target,
                     const PercentCallback& onPercent);

// Downloads `url` to `target` through "<target>.part", reporting a percent per
// piece received when the size is known (`size`, else the declared length),
// never above 100, then (100, "Download complete"). The SHA-256 is always
// compared, ignoring case and surrounding white space; an empty one never
// matches. Reading stops, with an error of kind TooLarge, past `size` when it
// is given ("download: the archive is larger than the manifest says"), else
// past kDownloadMaxBytes ("download: the archive is larger than 1 GiB", also
// for a `size` or a declared length over it, before anything is written). On
// every failure the part file is gone. Errors: "download URL must use HTTPS",
// "download: %w", "download HTTP %d", "checksum mismatch: got %s want %s", and
// those of the file system.
Status DownloadURL(std::stop_token stop, const std::string& url, std::string_view sha256,
                   std::int64_t size, const std::string& target, const PercentCallback& onPercent,
                   std::chrono::milliseconds timeLimit = kDownloadTimeLimit);

} // namespace rillo::update

#pragma once
// The release manifest: the latest version, the oldest version that may keep
// drafting, and one archive per platform.

#include "errors/error.hpp"
#include "jsonio/jsonio.hpp"
#include "platform/http.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <stop_token>
#include <string>

namespace rillo::update {

struct ManifestAsset {
  std::string URL;
  std::string SHA256;
  std::int64_t Size = 0;
};

struct Manifest {
  std::string Version;
  std::string ReleasedAt;
  std::string MinimumVersion;
  std::map<std::string, ManifestAsset> Assets;
};

template <class Self, class Visit>
requires std::same_as<std::remove_const_t<Self>, ManifestAsset>
void VisitFields(Self& r, Visit&& visit) {
  visit("url", r.URL, jsonio::Presence::Always);
  visit("sha256", r.SHA256, jsonio::Presence::Always);
  visit("size", r.Size, jsonio::Presence::Always);
}

template <class Self, class Visit>
requires std::same_as<std::remove_const_t<Self>, Manifest>
void VisitFields(Self& r, Visit&& visit) {
  visit("version", r.Version, jsonio::Presence::Always);
  visit("released_at", r.ReleasedAt, jsonio::Presence::Always);
  visit("minimum_version", r.MinimumVersion, jsonio::Presence::OmitEmpty);
  visit("assets", r.Assets, jsonio::Presence::Always);
}

inline constexpr std::chrono::milliseconds kManifestTimeLimit{30000};
inline constexpr std::size_t kManifestMaxBytes = 1024 * 1024;
inline constexpr std::size_t kErrorBodyMaxBytes = 512;

// Reads the manifest at manifestURL(). Errors: "manifest URL must use HTTPS"
// (nothing sent), "fetch manifest: %w", "manifest HTTP %d: %s" (status and at
// most 512 bytes of the body, trimmed), "parse manifest: %w" (not a manifest),
// "parse manifest: the manifest is larger than 1 MiB" (kind TooLarge; reading
// stops at the limit), "manifest missing version", "manifest has no assets".
// A stop ends it at once ("fetch manifest: canceled"); `progress` hears when
// the request has gone out and the manifest has come in.
Result<Manifest> FetchManifest(std::stop_token stop = {},
                               const platform::http::Progress& progress = {},
                               std::chrono::milliseconds timeLimit = kManifestTimeLimit);

// "manifest missing asset %q" with this build's platform key.
Error MissingAssetError();

// True when `url` begins with "https://" exactly.
bool IsHTTPS(std::string_view url);

// A GET of a release file: https only, redirects too, with our user agent;
// proxies and certificates as platform/http takes them. Failures keep the
// transport's words ("canceled", kind Canceled, on a stop).
platform::http::Request ReleaseGet(std::string url, std::chrono::milliseconds timeLimit,
                                   std::stop_token stop);

} // namespace rillo::update

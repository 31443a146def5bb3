#pragma once
// The update check: is a newer release out, and must this version stop drafting?

#include "errors/error.hpp"
#include "models/models.hpp"
#include "platform/http.hpp"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace rillo::update {

inline constexpr std::string_view kCacheFileName = "update-check-cache.json";
inline constexpr std::chrono::seconds kCacheMaxAge{7 * 24 * 3600};

// Fetches the manifest and compares it with this build's version. With a data
// folder (`configDir` not empty) a good answer is written to the cache file
// there, and when the fetch fails a cache of this version at most 7 days old is
// answered instead, without error. A manifest without this platform's asset
// fails with "manifest missing asset %q" and leaves the cache alone. A stop
// ends the fetch at once; `progress` hears how far it has come.
Result<models::UpdateInfo> Check(std::stop_token stop, const std::string& configDir,
                                 const platform::http::Progress& progress = {});

// The cached answer when it is usable: readable, of this very version, and
// checked no more than 7 days ago (a time ahead also passes).
std::optional<models::UpdateInfo> readCacheOffline(const std::string& configDir);

// Replaces the cache file (written in place, mode 600 when new). Failures are
// the caller's to ignore.
Status writeCache(const std::string& configDir, const models::UpdateInfo& info);

// RFC 3339 date-times: written in local time with its UTC offset and the
// fraction of the second without trailing zeros ("2025-03-01T09:30:00.25+01:00").
std::string formatRFC3339(std::chrono::system_clock::time_point at);
std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

} // namespace rillo::update

#include "update/check.hpp"

#include "jsonio/jsonio.hpp"
#include "platform/fs.hpp"
#include "platform/localtime.hpp"
#include "update/build_settings.hpp"
#include "update/manifest.hpp"
#include "update/semver.hpp"
#include "version/version.hpp"

#include <charconv>
#include <cstdio>

namespace rillo::update {

namespace {

using namespace std::chrono;

struct cacheEntry {
  std::string CheckedAt;
  models::UpdateInfo Info;
};

template <class Self, class Visit>
requires std::same_as<std::remove_const_t<Self>, cacheEntry>
void VisitFields(Self& r, Visit&& visit) {
  visit("checkedAt", r.CheckedAt, jsonio::Presence::Always);
  visit("info", r.Info, jsonio::Presence::Always);
}

std::string cachePath(const std::string& configDir) {
  return platform::JoinPath(configDir, kCacheFileName);
}

std::string twoDigits(long value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02ld", value);
  return text;
}

// Reads exactly `width` digits at `pos`.
std::optional<int> digitsAt(std::string_view text, std::size_t pos, std::size_t width) {
  if (pos + width > text.size()) {
    return std::nullopt;
  }
  int value = 0;
  auto [end, error] = std::from_chars(text.data() + pos, text.data() + pos + width, value);
  if (error != std::errc() || end != text.data() + pos + width) {
    return std::nullopt;
  }
  return value;
}

} // namespace

std::string formatRFC3339(system_clock::time_point at) {
  const long offset = platform::LocalUTCOffsetSeconds(at);
  const auto local = time_point_cast<nanoseconds>(at) + seconds(offset);
  const auto day = floor<days>(local);
  const year_month_day date(day);
  const hh_mm_ss<nanoseconds> time(local - day);
  std::string out = std::to_string(static_cast<int>(date.year())) + "-" +
                    twoDigits(static_cast<unsigned>(date.month())) + "-" +
                    twoDigits(static_cast<unsigned>(date.day())) + "T" +
                    twoDigits(time.hours().count()) + ":" + twoDigits(time.minutes().count()) +
                    ":" + twoDigits(time.seconds().count());
  if (auto ns = time.subseconds().count(); ns != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(ns));
    std::string text = fraction;
    out += text.substr(0, text.find_last_not_of('0') + 1);
  }
  if (offset == 0) {
    return out + "Z";
  }
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  return out + (offset < 0 ? "-" : "+") + twoDigits(minutes / 60) + ":" + twoDigits(minutes % 60);
}

std::optional<system_clock::time_point> parseRFC3339(std::string_view text) {
  auto year = digitsAt(text, 0, 4);
  auto month = digitsAt(text, 5, 2);
  auto day = digitsAt(text, 8, 2);
  auto hour = digitsAt(text, 11, 2);
  auto minute = digitsAt(text, 14, 2);
  auto second = digitsAt(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':' || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                            std::chrono::day(*day)};
  if (!date.ok()) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    std::size_t end = pos + 1;
    long long scale = 100000000;
    long long ns = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      ns += (text[end] - '0') * scale;
      scale /= 10;
      ++end;
    }
    if (end == pos + 1) {
      return std::nullopt;
    }
    fraction = nanoseconds(ns);
    pos = end;
  }
  seconds offset{0};
  std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    auto oh = digitsAt(zone, 1, 2);
    auto om = digitsAt(zone, 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) {
      return std::nullopt;
    }
    offset = hours(*oh) + minutes(*om);
    if (zone[0] == '-') {
      offset = -offset;
    }
  } else {
    return std::nullopt;
  }
  const auto local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
  return time_point_cast<system_clock::duration>(local - offset + fraction);
}

std::optional<models::UpdateInfo> readCacheOffline(const std::string& configDir) {
  auto text = platform::ReadFile(cachePath(configDir));
  if (!text) {
    return std::nullopt;
  }
  auto json = jsonio::Parse(*text);
  cacheEntry entry;
  if (!json || !jsonio::Decode(*json, entry, "cache")) {
    return std::nullopt;
  }
  auto checkedAt = parseRFC3339(entry.CheckedAt);
  if (!checkedAt || system_clock::now() - *checkedAt > kCacheMaxAge) {
    return std::nullopt;
  }
  if (entry.Info.CurrentVersion != version::Version) {
    return std::nullopt;
  }
  return entry.Info;
}

Status writeCache(const std::string& configDir, const models::UpdateInfo& info) {
  cacheEntry entry{formatRFC3339(system_clock::now()), info};
  return platform::WriteFile(cachePath(configDir),
                             jsonio::Write(jsonio::Encode(entry), jsonio::Layout::Compact), 0600);
}

Result<models::UpdateInfo> Check(std::stop_token stop, const std::string& configDir,
                                 const platform::http::Progress& progress) {
  auto manifest = FetchManifest(std::move(stop), progress);
  if (!manifest) {
    if (!configDir.empty()) {
      if (auto cached = readCacheOffline(configDir)) {
        return *cached;
      }
    }
    return Fail(manifest.error());
  }
  auto asset = manifest->Assets.find(std::string(kPlatformKey));
  if (asset == manifest->Assets.end()) {
    return Fail(MissingAssetError());
  }
  models::UpdateInfo info;
  info.CurrentVersion = std::string(version::Version);
  info.LatestVersion = manifest->Version;
  info.Mandatory = isBelowMinimum(version::Version, manifest->MinimumVersion);
  info.Available = isNewer(manifest->Version, version::Version);
  info.DownloadSize = asset->second.Size;
  if (!configDir.empty()) {
    (void)writeCache(configDir, info);
  }
  return info;
}

} // namespace rillo::update

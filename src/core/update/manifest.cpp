#include "update/manifest.hpp"

#include "unicode/unicode.hpp"
#include "update/build_settings.hpp"
#include "update/env.hpp"
#include "version/version.hpp"

namespace rillo::update {

Error MissingAssetError() {
  return Error("manifest missing asset \"" + std::string(kPlatformKey) + "\"", ErrorKind::Parse);
}

bool IsHTTPS(std::string_view url) {
  return url.rfind("https://", 0) == 0;
}

platform::http::Request ReleaseGet(std::string url, std::chrono::milliseconds timeLimit,
                                   std::stop_token stop) {
  platform::http::Request request;
  request.url = std::move(url);
  request.limits.whole = timeLimit;
  request.redirects = platform::http::Redirects::HttpsOnly;
  request.userAgent = "tessaly-rillo/" + std::string(version::Version);
  request.stop = std::move(stop);
  return request;
}

Result<Manifest> FetchManifest(std::stop_token stop, const platform::http::Progress& progress,
                               std::chrono::milliseconds timeLimit) {
  const std::string url = manifestURL();
  if (!IsHTTPS(url)) {
    return Fail("manifest URL must use HTTPS", ErrorKind::InvalidArgument);
  }
  long status = 0;
  std::string body;
  std::size_t limit = kManifestMaxBytes;
  bool tooLarge = false; // a manifest cut at the limit could still parse
  auto request = ReleaseGet(url, timeLimit, stop);
  request.headers = {{"Accept", "application/json"}};
  request.progress = progress;
  request.sink.head = [&](const platform::http::Head& head) {
    status = head.status;
    limit = status == 200 ? kManifestMaxBytes : kErrorBodyMaxBytes;
    tooLarge = status == 200 && head.length > static_cast<std::int64_t>(kManifestMaxBytes);
    return !tooLarge;
  };
  request.sink.piece = [&](std::string_view bytes) {
    if (bytes.size() > limit - body.size()) {
      body.append(bytes.substr(0, limit - body.size()));
      tooLarge = status == 200;
      return false; // an error body is shown cut short
    }
    body.append(bytes);
    return true;
  };
  auto sent = platform::http::Exchange(request);
  if (!sent) {
    return Fail(Error::Prefix("fetch manifest: ", sent.error()));
  }
  if (status != 200) {
    return Fail("manifest HTTP " + std::to_string(status) + ": " +
                std::string(unicode::Trim(body)));
  }
  if (tooLarge) {
    static_assert(kManifestMaxBytes == 1024 * 1024, "the sentence names the limit");
    return Fail(Error::Prefix("parse manifest: ",
                              Error("the manifest is larger than 1 MiB", ErrorKind::TooLarge)));
  }
  auto json = jsonio::Parse(body);
  if (!json) {
    return Fail(Error::Prefix("parse manifest: ", json.error()));
  }
  Manifest manifest;
  if (auto decoded = jsonio::Decode(*json, manifest, "manifest"); !decoded) {
    return Fail(Error::Prefix("parse manifest: ", decoded.error()));
  }
  if (manifest.Version.empty()) {
    return Fail("manifest missing version", ErrorKind::Parse);
  }
  if (manifest.Assets.empty()) {
    return Fail("manifest has no assets", ErrorKind::Parse);
  }
  return manifest;
}

} // namespace rillo::update

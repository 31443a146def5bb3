#include "update/manifest.hpp"

#include "unicode/unicode.hpp"
#include "update/build_settings.hpp"
#include "update/env.hpp"
#include "update/http.hpp"

namespace rillo::update {

Error MissingAssetError() {
  return Error("manifest missing asset \"" + std::string(kPlatformKey) + "\"", ErrorKind::Parse);
}

bool IsHTTPS(std::string_view url) {
  return url.rfind("https://", 0) == 0;
}

Result<Manifest> FetchManifest(std::stop_token stop, std::chrono::milliseconds timeLimit) {
  const std::string url = manifestURL();
  if (!IsHTTPS(url)) {
    return Fail("manifest URL must use HTTPS", ErrorKind::InvalidArgument);
  }
  long status = 0;
  std::string body;
  std::size_t limit = kManifestMaxBytes;
  http::Reader reader{[&](long code, std::int64_t) {
                        status = code;
                        limit = code == 200 ? kManifestMaxBytes : kErrorBodyMaxBytes;
                        return true;
                      },
                      [&](std::string_view bytes) {
                        body.append(bytes.substr(0, limit - body.size()));
                        return body.size() < limit;
                      }};
  auto sent = http::Get({url, {"Accept: application/json"}, timeLimit, stop}, reader);
  if (!sent) {
    return Fail(Error::Prefix("fetch manifest: ", sent.error()));
  }
  if (status != 200) {
    return Fail("manifest HTTP " + std::to_string(status) + ": " +
                std::string(unicode::Trim(body)));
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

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
  bool tooLarge = false; // a manifest cut at the limit could still parse
  http::Reader reader{[&](long code, std::int64_t length) {
                        status = code;
                        limit = code == 200 ? kManifestMaxBytes : kErrorBodyMaxBytes;
                        tooLarge =
                            code == 200 && length > static_cast<std::int64_t>(kManifestMaxBytes);
                        return !tooLarge;
                      },
                      [&](std::string_view bytes) {
                        if (bytes.size() > limit - body.size()) {
                          body.append(bytes.substr(0, limit - body.size()));
                          tooLarge = status == 200;
                          return false; // an error body is shown cut short
                        }
                        body.append(bytes);
                        return true;
                      }};
  auto sent = http::Get({url, {"Accept: application/json"}, timeLimit, stop}, reader);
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

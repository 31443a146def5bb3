#pragma once
// Shared set-up of the update tests: a local HTTPS release server trusted
// through a CA made at test time, and the manifest address pointed at it.

#include "https_server.hpp"
#include "update/build_settings.hpp"
#include "update/env.hpp"

#include <cstdlib>
#include <openssl/evp.h>
#include <string>
#include <string_view>

namespace rillo::update::testsupport {

inline constexpr const char* kManifestPath = "/tessaly-rillo-releases/rillo/latest.json";

// A manifest naming one archive for this platform.
inline std::string ManifestJSON(const std::string& version, const std::string& url,
                                const std::string& sha256, long long size,
                                const std::string& minimum = "") {
  std::string json = R"({"version":")" + version + R"(","released_at":"2025-01-01",)";
  if (!minimum.empty()) {
    json += R"("minimum_version":")" + minimum + R"(",)";
  }
  return json + R"("assets":{")" + std::string(kPlatformKey) + R"(":{"url":")" + url +
         R"(","sha256":")" + sha256 + R"(","size":)" + std::to_string(size) + "}}}";
}

// 64 lower-case hexadecimal digits.
inline std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += "0123456789abcdef"[digest[i] >> 4];
    out += "0123456789abcdef"[digest[i] & 0xf];
  }
  return out;
}

// Bytes that do not compress or repeat, `size` long.
inline std::string Payload(std::size_t size) {
  std::string out;
  unsigned state = 12345;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    out += static_cast<char>(state >> 16);
  }
  return out;
}

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
      previous_ = old;
      had_ = true;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() { had_ ? ::setenv(name_.c_str(), previous_.c_str(), 1) : ::unsetenv(name_.c_str()); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::string previous_;
  bool had_ = false;
};

// Sets TESSALY_RILLO_UPDATE_MANIFEST_URL for the object's lifetime.
class ScopedManifestURL {
public:
  explicit ScopedManifestURL(const std::string& url) {
    ::setenv(std::string(kManifestURLVariable).c_str(), url.c_str(), 1);
  }
  ~ScopedManifestURL() { ::unsetenv(std::string(kManifestURLVariable).c_str()); }
  ScopedManifestURL(const ScopedManifestURL&) = delete;
  ScopedManifestURL& operator=(const ScopedManifestURL&) = delete;
};

// A release server: the manifest at its usual path, trusted and pointed at.
struct ReleaseServer {
  rillo::testing::HttpsServer server;
  rillo::testing::ScopedTrust trust{server.CAFile()};
  ScopedManifestURL manifestURL{server.URL(kManifestPath)};

  void ServeManifest(const std::string& json) {
    server.Serve(kManifestPath,
                 rillo::testing::HttpsReply(200, json).Header("Content-Type", "application/json"));
  }
};

} // namespace rillo::update::testsupport

#include "update/manifest.hpp"
#include "update_test_support.hpp"

#include <gtest/gtest.h>

namespace rillo::update {
namespace {

using testsupport::kManifestPath;
using testsupport::ReleaseServer;
using testsupport::ScopedManifestURL;

TEST(ManifestURL, EnvironmentOverridesTheBuiltInAddressWhenNotBlank) {
  EXPECT_EQ(manifestURL(), kDefaultManifestURL);
  EXPECT_TRUE(IsHTTPS(kDefaultManifestURL));
  EXPECT_NE(std::string(kDefaultManifestURL).find("/tessaly-rillo-releases/rillo/latest.json"),
            std::string::npos);
  {
    ScopedManifestURL blank(" \t\n");
    EXPECT_EQ(manifestURL(), kDefaultManifestURL);
  }
  ScopedManifestURL set("  https://example.test/m.json ");
  EXPECT_EQ(manifestURL(), "https://example.test/m.json");
}

TEST(FetchManifest, ReadsTheManifestAskingForJSON) {
  ReleaseServer release;
  // Unknown keys are ignored; keys match without regard to case.
  release.ServeManifest(R"({"Version":"0.4.0","released_at":"2025-01-01","extra":[1],)"
                        R"("minimum_version":"0.3.0","assets":{"linux-amd64":)"
                        R"({"url":"https://x/a.zip","SHA256":"AB","size":12}}})");
  auto manifest = FetchManifest();
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->Version, "0.4.0");
  EXPECT_EQ(manifest->MinimumVersion, "0.3.0");
  EXPECT_EQ(manifest->ReleasedAt, "2025-01-01");
  const auto& asset = manifest->Assets.at("linux-amd64");
  EXPECT_EQ(asset.URL, "https://x/a.zip");
  EXPECT_EQ(asset.SHA256, "AB");
  EXPECT_EQ(asset.Size, 12);
  ASSERT_EQ(release.server.Requests().size(), 1u);
  EXPECT_EQ(release.server.Requests()[0].headers.at("accept"), "application/json");
}

TEST(FetchManifest, BadAnswersGiveTheirOwnMessages) {
  ReleaseServer release;
  const std::string page = "  <html>" + std::string(2000, 'x') + "</html>";
  struct Row {
    const char* what;
    rillo::testing::HttpsReply reply;
    std::string want; // whole message
    bool prefixOnly;  // `want` is the message's beginning
    bool tooLarge = false;
  };
  // A good manifest padded with spaces: only its size is wrong.
  const std::string padded = testsupport::ManifestJSON("0.4.0", "https://x/a.zip", "ab", 1) +
                             std::string(kManifestMaxBytes, ' ');
  const std::string tooLarge = "parse manifest: the manifest is larger than 1 MiB";
  const Row rows[] = {
      {"404 page", {404, page}, "manifest HTTP 404: " + page.substr(2, 510), false},
      {"500 without body", {500}, "manifest HTTP 500: ", false},
      {"not JSON", {200, "<html>"}, "parse manifest: invalid JSON", true},
      {"half a document", {200, R"({"version":"0.4.0","ass)"}, "parse manifest: ", true},
      {"a list", {200, "[1,2]"}, "parse manifest: ", true},
      {"size as text",
       {200, R"({"version":"1","assets":{"linux-amd64":{"size":"12"}}})"},
       "parse manifest: ",
       true},
      {"over 1 MiB",
       {200, R"({"version":"1","pad":")" + std::string(kManifestMaxBytes, 'p') + R"("})"},
       tooLarge,
       false,
       true},
      {"padded past 1 MiB", {200, padded}, tooLarge, false, true},
      // Half of it is past the limit; the server then waits for the client.
      {"past 1 MiB of unknown length",
       rillo::testing::HttpsReply(200, padded + padded).WithoutLength().Stall(), tooLarge, false,
       true},
      {"no version", {200, R"({"assets":{"linux-amd64":{}}})"}, "manifest missing version", false},
      {"empty version",
       {200, R"({"version":"","assets":{"a":{}}})"},
       "manifest missing version",
       false},
      {"no assets", {200, R"({"version":"0.4.0"})"}, "manifest has no assets", false},
      {"empty assets",
       {200, R"({"version":"0.4.0","assets":{}})"},
       "manifest has no assets",
       false},
      {"redirect to plain HTTP",
       rillo::testing::HttpsReply(302).Header("Location", "http://127.0.0.1:1/latest.json"),
       "fetch manifest: ", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    release.server.Serve(kManifestPath, row.reply);
    auto manifest = FetchManifest();
    ASSERT_FALSE(manifest);
    const std::string& message = manifest.error().message();
    if (row.prefixOnly) {
      EXPECT_EQ(message.rfind(row.want, 0), 0u) << message;
    } else {
      EXPECT_EQ(message, row.want);
    }
    EXPECT_EQ(manifest.error().Is(ErrorKind::TooLarge), row.tooLarge);
  }
}

TEST(FetchManifest, TransportFailuresAreFetchErrors) {
  ReleaseServer release;
  release.server.Serve(
      kManifestPath, rillo::testing::HttpsReply(200, "{}").After(std::chrono::milliseconds(3000)));
  auto slow = FetchManifest({}, {}, std::chrono::milliseconds(300));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message().rfind("fetch manifest: ", 0), 0u) << slow.error().message();
  EXPECT_TRUE(slow.error().Is(ErrorKind::TimedOut));

  // A server whose certificate authority nobody trusts.
  rillo::testing::HttpsServer stranger;
  ScopedManifestURL pointed(stranger.URL(kManifestPath));
  ::unsetenv("CURL_CA_BUNDLE");
  auto untrusted = FetchManifest();
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().message().rfind("fetch manifest: ", 0), 0u);
  EXPECT_EQ(stranger.Hits(kManifestPath), 0);
}

TEST(FetchManifest, PlainHTTPAddressIsRefusedBeforeAnythingIsSent) {
  ReleaseServer release;
  ScopedManifestURL plain("http://127.0.0.1:" + std::to_string(release.server.port()) +
                          kManifestPath);
  auto manifest = FetchManifest();
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().message(), "manifest URL must use HTTPS");
  EXPECT_TRUE(release.server.Requests().empty());
}

} // namespace
} // namespace rillo::update

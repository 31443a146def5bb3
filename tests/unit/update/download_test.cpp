#include "temp_dir.hpp"
#include "update/download.hpp"
#include "update_test_support.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <utility>
#include <vector>

namespace rillo::update {
namespace {

using rillo::testing::HttpsReply;
using rillo::testing::PathExists;
using rillo::testing::ReadText;
using testsupport::Payload;
using testsupport::ReleaseServer;
using testsupport::Sha256Hex;

using Report = std::pair<int, std::string>;

class Download : public ::testing::Test {
protected:
  Status Run(const std::string& url, const std::string& sha, std::int64_t size,
             std::chrono::milliseconds limit = kDownloadTimeLimit) {
    reports.clear();
    return DownloadURL(
        {}, url, sha, size, target,
        [this](int percent, std::string_view message) {
          reports.emplace_back(percent, std::string(message));
        },
        limit);
  }
  // Every report but the last is a piece's percentage, never above 100.
  void ExpectPieceReports(std::size_t atLeast) const {
    ASSERT_GE(reports.size(), atLeast + 1);
    EXPECT_EQ(reports.back(), Report(100, "Download complete"));
    int previous = 0;
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
      EXPECT_EQ(reports[i].second, "Downloading update…");
      EXPECT_GE(reports[i].first, previous);
      EXPECT_LE(reports[i].first, 100);
      previous = reports[i].first;
    }
  }
  void ExpectNothingLeft() const {
    EXPECT_FALSE(PathExists(target));
    EXPECT_FALSE(PathExists(target + ".part"));
  }
  std::string url() const { return release.server.URL("/a.zip"); }
  std::int64_t size() const { return static_cast<std::int64_t>(body.size()); }

  ReleaseServer release;
  rillo::testing::TempDir temp;
  std::string target = temp / "dl/archive.zip";
  std::string body = Payload(100 * 1024 + 7);
  std::vector<Report> reports;
};

TEST_F(Download, VerifiedFileArrivesWithAPercentPerPiece) {
  release.server.Serve("/a.zip", {200, body});
  // The checksum is compared ignoring letter case and surrounding white space.
  std::string sha = Sha256Hex(body);
  for (char& c : sha) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  auto ok = Run(url(), " " + sha + "\n", size());
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ReadText(target), body);
  EXPECT_FALSE(PathExists(target + ".part"));
  EXPECT_EQ(rillo::testing::ModeOf(temp / "dl"), 0700u);
  ExpectPieceReports(4); // 100 KiB come in pieces of at most 32 KiB
  EXPECT_EQ(reports[reports.size() - 2], Report(100, "Downloading update…"));
}

TEST_F(Download, SizeComesFromTheManifestOrElseTheDeclaredLength) {
  // No size in the manifest: the declared length serves.
  release.server.Serve("/a.zip", {200, body});
  ASSERT_TRUE(Run(url(), Sha256Hex(body), 0));
  ExpectPieceReports(4);

  // Neither: no percentages, only the end.
  release.server.Serve("/a.zip", HttpsReply(200, body).WithoutLength());
  ASSERT_TRUE(Run(url(), Sha256Hex(body), 0));
  EXPECT_EQ(reports, std::vector<Report>{Report(100, "Download complete")});
  EXPECT_EQ(ReadText(target), body);
}

TEST_F(Download, FailuresLeaveNoFileBehind) {
  const std::string good = Sha256Hex(body);
  struct Row {
    const char* what;
    HttpsReply reply;
    std::string url;
    std::string sha;
    std::string want;
    bool prefixOnly = false;
    std::chrono::milliseconds limit = kDownloadTimeLimit;
    std::optional<std::int64_t> size = std::nullopt; // the manifest's; else the body's
    bool tooLarge = false;
  };
  const std::string wrong(64, 'A');
  const std::string overLimit = "download: the archive is larger than 1 GiB";
  const std::string hugeLength = std::to_string(kDownloadMaxBytes + 1);
  const Row rows[] = {
      {"plain HTTP", {200, body}, "http://127.0.0.1/a.zip", good, "download URL must use HTTPS"},
      {"wrong checksum",
       {200, body},
       url(),
       wrong,
       "checksum mismatch: got " + good + " want " + std::string(64, 'a')},
      {"no checksum", {200, body}, url(), "", "checksum mismatch: got " + good + " want "},
      {"not found", {404, "<html>gone</html>"}, url(), good, "download HTTP 404"},
      {"body cut short", HttpsReply(200, body).CutShort(), url(), good, "", true},
      {"too slow", HttpsReply(200, body).After(std::chrono::milliseconds(3000)), url(), good,
       "download: ", true, std::chrono::milliseconds(300)},
      {"nobody listening", {200, body}, "https://127.0.0.1:1/a.zip", good, "download: ", true},
      // Half of it is past the manifest's size; the server then waits for the client.
      {"more than the manifest says", HttpsReply(200, body).WithoutLength().Stall(), url(), good,
       "download: the archive is larger than the manifest says", false, kDownloadTimeLimit,
       size() / 4, true},
      {"a manifest size over the limit",
       {200, body},
       url(),
       good,
       overLimit,
       false,
       kDownloadTimeLimit,
       kDownloadMaxBytes + 1,
       true},
      {"a declared length over the limit",
       HttpsReply(200, body).WithoutLength().Header("Content-Length", hugeLength), url(), good,
       overLimit, false, kDownloadTimeLimit, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    release.server.Serve("/a.zip", row.reply);
    auto failed = Run(row.url, row.sha, row.size.value_or(size()), row.limit);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Is(ErrorKind::TooLarge), row.tooLarge);
    if (row.prefixOnly) {
      EXPECT_EQ(failed.error().message().rfind(row.want, 0), 0u) << failed.error().message();
    } else {
      EXPECT_EQ(failed.error().message(), row.want);
    }
    ExpectNothingLeft();
    EXPECT_TRUE(reports.empty() || reports.back() != Report(100, "Download complete"));
  }
  EXPECT_FALSE(PathExists(temp / "dl/archive.zip.part"));
}

TEST_F(Download, AssetIsPickedByThisPlatform) {
  release.server.Serve("/a.zip", {200, body});
  Manifest manifest;
  manifest.Version = "9.0.0";
  manifest.Assets["windows-amd64"] = {url(), Sha256Hex(body), size()};
  auto missing = DownloadAsset({}, manifest, target, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "manifest missing asset \"" + std::string(kPlatformKey) + "\"");
  EXPECT_EQ(release.server.Hits("/a.zip"), 0);

  manifest.Assets[std::string(kPlatformKey)] = {url(), Sha256Hex(body), size()};
  ASSERT_TRUE(DownloadAsset({}, manifest, target, nullptr));
  EXPECT_EQ(ReadText(target), body);
}

} // namespace
} // namespace rillo::update

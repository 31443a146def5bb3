#include "platform/fs.hpp"
#include "temp_dir.hpp"
#include "update/check.hpp"
#include "update_test_support.hpp"
#include "version/version.hpp"

#include <ctime>
#include <gtest/gtest.h>

namespace rillo::update {
namespace {

using namespace std::chrono;
using rillo::testing::ModeOf;
using rillo::testing::PathExists;
using rillo::testing::ReadText;
using rillo::testing::WriteText;
using testsupport::kManifestPath;
using testsupport::ManifestJSON;
using testsupport::ReleaseServer;

const std::string kRunning(version::Version);

class UpdateCheck : public rillo::testing::DataDirTest {
protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(platform::MakeDirs(dataDir_));
  }
  std::string cacheFile() const { return dataDir_ + "/update-check-cache.json"; }

  void WriteCache(system_clock::time_point at, const std::string& version, bool mandatory) {
    WriteText(cacheFile(), R"({"checkedAt":")" + formatRFC3339(at) +
                               R"(","info":{"available":true,"mandatory":)" +
                               (mandatory ? "true" : "false") + R"(,"currentVersion":")" + version +
                               R"(","latestVersion":"9.0.0","downloadSize":77}})");
  }

  ReleaseServer release;
};

TEST_F(UpdateCheck, ComparesTheManifestWithThisVersionAndCachesTheAnswer) {
  struct Row {
    std::string latest;
    std::string minimum;
    bool available;
    bool mandatory;
  };
  const Row rows[] = {
      {kRunning, "", false, false},
      {kRunning, "99.0.0", false, true}, // the same version can still be below the minimum
      {"99.0.0", kRunning, true, false}, // a minimum equal to this version does not block
      {"99.0.0", "99.0.0", true, true},
      {"0.0.1", "", false, false},
      {"V99.0.0", "", false, false}, // upper-case V reads as 0
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.latest + " min " + row.minimum);
    release.ServeManifest(ManifestJSON(row.latest, "https://x/a.zip", "ab", 4096, row.minimum));
    auto info = Check({}, dataDir_);
    ASSERT_TRUE(info) << info.error().message();
    const models::UpdateInfo want{row.available, row.mandatory, kRunning, row.latest, 4096};
    EXPECT_EQ(*info, want);

    const std::string cache = ReadText(cacheFile());
    EXPECT_EQ(cache.find('\n'), std::string::npos) << "compact, no final line break";
    EXPECT_EQ(ModeOf(cacheFile()), 0600u);
    EXPECT_EQ(readCacheOffline(dataDir_), want);
  }
}

TEST_F(UpdateCheck, ManifestWithoutThisPlatformLeavesTheCacheAlone) {
  WriteCache(system_clock::now(), kRunning, true);
  const std::string before = ReadText(cacheFile());
  release.ServeManifest(
      R"({"version":"9.0.0","assets":{"windows-amd64":{"url":"https://x","size":1}}})");
  auto info = Check({}, dataDir_);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(), "manifest missing asset \"" + std::string(kPlatformKey) + "\"");
  EXPECT_EQ(ReadText(cacheFile()), before);
}

TEST_F(UpdateCheck, OfflineAnswerComesFromARecentCacheOfThisVersion) {
  release.server.Serve(kManifestPath, {503, "down for maintenance"});
  const models::UpdateInfo cached{true, true, kRunning, "9.0.0", 77};
  struct Row {
    const char* what;
    std::function<void()> prepare;
    bool usable;
  };
  const Row rows[] = {
      {"6 days old", [&] { WriteCache(system_clock::now() - days(6), kRunning, true); }, true},
      {"checked ahead of now", [&] { WriteCache(system_clock::now() + hours(5), kRunning, true); },
       true},
      {"8 days old", [&] { WriteCache(system_clock::now() - days(8), kRunning, true); }, false},
      {"another version", [&] { WriteCache(system_clock::now(), "0.3.7", true); }, false},
      {"half written",
       [&] { WriteText(cacheFile(), R"({"checkedAt":"2025-01-01T00:00:00Z","in)"); }, false},
      {"bad time", [&] { WriteText(cacheFile(), R"({"checkedAt":"yesterday","info":{}})"); },
       false},
      {"no cache", [&] { std::remove(cacheFile().c_str()); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.prepare();
    auto info = Check({}, dataDir_);
    if (row.usable) {
      ASSERT_TRUE(info);
      EXPECT_EQ(*info, cached);
    } else {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error().message(), "manifest HTTP 503: down for maintenance");
    }
  }
  // Without a data folder no cache is read.
  WriteCache(system_clock::now(), kRunning, true);
  EXPECT_FALSE(Check({}, ""));
}

TEST(CheckedAt, WrittenInLocalTimeAndReadBack) {
  const char* savedTZ = std::getenv("TZ");
  const std::string saved = savedTZ != nullptr ? savedTZ : "";
  const auto at = sys_days(year(2025) / 3 / 1) + hours(14) + minutes(30) + milliseconds(250);
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  EXPECT_EQ(formatRFC3339(at), "2025-03-01T09:30:00.25-05:00");
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(formatRFC3339(at - milliseconds(250)), "2025-03-01T14:30:00Z");
  savedTZ != nullptr ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();

  EXPECT_EQ(parseRFC3339("2025-03-01T09:30:00.25-05:00"), at);
  EXPECT_EQ(parseRFC3339("2025-03-01T15:30:00.250000000+01:00"), at);
  EXPECT_EQ(parseRFC3339(formatRFC3339(at)), at);
  for (const char* bad :
       {"", "2025-03-01", "2025-02-30T00:00:00Z", "2025-03-01T24:00:00Z", "2025-03-01T09:30:00",
        "2025-03-01T09:30:00.Z", "2025-03-01 09:30:00Z", "2025-03-01T09:30:00+0100"}) {
    EXPECT_FALSE(parseRFC3339(bad)) << bad;
  }
}

} // namespace
} // namespace rillo::update

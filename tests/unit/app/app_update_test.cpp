// App's update operations against a local HTTPS release server: the start-up
// check, CheckForUpdate, and StartUpdate with its events and its end.
#include "../update/update_test_support.hpp"
#include "app/app.hpp"
#include "temp_dir.hpp"
#include "test_shell.hpp"
#include "update/check.hpp"
#include "version/version.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace rillo::app {
namespace {

using namespace std::chrono_literals;
using rillo::testing::HttpsReply;
using rillo::testing::PathExists;
using rillo::testing::ReadText;
using rillo::testing::WriteText;
using update::testsupport::ManifestJSON;
using update::testsupport::Payload;
using update::testsupport::ReleaseServer;
using update::testsupport::ScopedEnv;
using update::testsupport::Sha256Hex;

const std::string kRunning(version::Version);
const std::string kArchivePath = "/releases/tessaly-rillo-99.0.0.zip";

// Waits up to five seconds for `done`, looking every 10 ms.
template <class F> bool eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class AppUpdate : public rillo::testing::DataDirTest {
protected:
  void SetUp() override {
    DataDirTest::SetUp();
    std::filesystem::create_directories(tmp);
    std::filesystem::create_directories(install);
    // The updater stand-in writes down that it was started.
    WriteText(updater, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + install + "/updater-args\n");
    ::chmod(updater.c_str(), 0755);
    release.server.Serve(kArchivePath, {200, archive});
  }
  void TearDown() override {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    DataDirTest::TearDown();
  }

  void ServeRelease(const std::string& version, const std::string& minimum = "") {
    release.ServeManifest(ManifestJSON(version, release.server.URL(kArchivePath),
                                       Sha256Hex(archive), static_cast<long long>(archive.size()),
                                       minimum));
  }

  UpdateHooks hooks() {
    return {.InstallPaths = [this]() -> Result<update::InstallPaths> {
              return update::InstallPaths{install + "/tessaly-rillo", install, updater,
                                          install + "/tessaly-rillo"};
            },
            .Exit =
                [this](int status) {
                  std::lock_guard lock(shell_.mu);
                  exits.push_back(status);
                }};
  }

  std::vector<testing::TestShell::Event> events() {
    std::lock_guard lock(shell_.mu);
    return shell_.events;
  }
  std::vector<std::string> eventNames() {
    std::vector<std::string> names;
    for (const auto& e : events()) {
      names.push_back(e.Name);
    }
    return names;
  }
  bool hasEvent(const std::string& name) {
    auto names = eventNames();
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  std::vector<int> exitsSeen() {
    std::lock_guard lock(shell_.mu);
    return exits;
  }

  ReleaseServer release;
  std::string tmp = temp_ / "tmp";
  ScopedEnv tmpdir{"TMPDIR", tmp};
  std::string install = temp_ / "install";
  std::string updater = install + "/tessaly-rillo-updater";
  std::string archive = Payload(64 * 1024);
  testing::TestShell shell_;
  std::vector<int> exits;
};

TEST_F(AppUpdate, BeforeStartUpThereIsNoUpdateService) {
  App app(dataDir_, hooks());
  auto info = app.CheckForUpdate();
  ASSERT_TRUE(info);
  models::UpdateInfo expected;
  expected.CurrentVersion = kRunning;
  EXPECT_EQ(*info, expected);
  auto started = app.StartUpdate();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "update service unavailable");
  EXPECT_EQ(release.server.Hits(update::testsupport::kManifestPath), 0);
}

TEST_F(AppUpdate, StartUpChecksOnceInTheBackgroundAndCachesTheAnswer) {
  ServeRelease("99.0.0");
  const std::string cache = dataDir_ + "/" + std::string(update::kCacheFileName);
  {
    App app(dataDir_, hooks());
    app.Startup(shell_);
    ASSERT_TRUE(eventually([&] { return PathExists(cache); }));
  }
  EXPECT_EQ(release.server.Hits(update::testsupport::kManifestPath), 1);
  EXPECT_NE(ReadText(cache).find(R"("latestVersion":"99.0.0")"), std::string::npos);
  EXPECT_TRUE(events().empty()) << "the page is not told about the start-up check";
}

TEST_F(AppUpdate, AFailedStartUpCheckIsOnlyLogged) {
  release.server.Serve(update::testsupport::kManifestPath, HttpsReply(503, "  busy  "));
  {
    App app(dataDir_, hooks());
    app.Startup(shell_);
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(shell_.mu);
      return std::count(shell_.logs.begin(), shell_.logs.end(),
                        "startup update check: manifest HTTP 503: busy") == 1;
    }));
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(AppUpdate, CheckForUpdateAnswersAndPassesFailuresOn) {
  ServeRelease("99.0.0", "0.0.1");
  App app(dataDir_, hooks());
  app.Startup(shell_);
  auto info = app.CheckForUpdate();
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(*info, (models::UpdateInfo{true, false, kRunning, "99.0.0",
                                       static_cast<std::int64_t>(archive.size()), false}));

  // A manifest without this platform's archive is an error for the page.
  release.ServeManifest(R"({"version":"99.0.0","assets":{"plan9-mips":{"url":"https://x"}}})");
  info = app.CheckForUpdate();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(),
            "manifest missing asset \"" + std::string(update::kPlatformKey) + "\"");
}

TEST_F(AppUpdate, ProgramsOfThePackageManagerAreNeverSelfUpdated) {
  ServeRelease("99.0.0");
  struct Case {
    std::string InstallDir;
    bool Managed;
  };
  const Case cases[] = {{install, false}, {"/usr/bin", true}, {"/usr/local/bin", true}};
  for (const auto& c : cases) {
    auto withDir = hooks();
    withDir.InstallPaths = [this, dir = c.InstallDir]() -> Result<update::InstallPaths> {
      return update::InstallPaths{dir + "/tessaly-rillo", dir, updater, dir + "/tessaly-rillo"};
    };
    App app(dataDir_, withDir);
    app.Startup(shell_);
    auto info = app.CheckForUpdate();
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_TRUE(info->Available) << c.InstallDir;
    EXPECT_EQ(info->PackageManaged, c.Managed) << c.InstallDir;
    if (c.Managed) {
      auto started = app.StartUpdate();
      ASSERT_FALSE(started) << c.InstallDir;
      EXPECT_EQ(started.error().message(), "update it with your package manager");
    }
  }
  // The cache keeps its layout: the answer as checked, without the install's kind.
  EXPECT_EQ(ReadText(dataDir_ + "/" + std::string(update::kCacheFileName)).find("packageManaged"),
            std::string::npos);
  EXPECT_EQ(release.server.Hits(kArchivePath), 0) << "nothing was downloaded";
  EXPECT_TRUE(exitsSeen().empty());
}

TEST_F(AppUpdate, StartUpdateReturnsAtOnceThenReportsProgressDoneAndEnds) {
  ServeRelease("99.0.0");
  release.server.Serve(kArchivePath, HttpsReply(200, archive).After(200ms));
  App app(dataDir_, hooks());
  app.Startup(shell_);
  ASSERT_TRUE(app.StartUpdate());
  EXPECT_TRUE(exitsSeen().empty()) << "StartUpdate must not wait for the update";

  ASSERT_TRUE(eventually([&] { return !exitsSeen().empty(); }));
  EXPECT_EQ(exitsSeen(), std::vector<int>{0});
  EXPECT_TRUE(PathExists(install + "/tessaly-rillo-updater"));
  auto all = events();
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(all.front().Name, "update:progress");
  EXPECT_EQ(
      all.front().Payload,
      shell::Json::parse(R"({"phase":"checking","percent":0,"message":"Checking for update…"})"));
  EXPECT_EQ(all[all.size() - 2].Payload,
            shell::Json::parse(R"({"phase":"restarting","percent":100,"message":"Restarting…"})"));
  EXPECT_EQ(all.back().Name, "update:done");
  EXPECT_EQ(all.back().Payload, shell::Json(true));
  std::lock_guard lock(shell_.mu);
  EXPECT_EQ(shell_.quits, 1);
}

TEST_F(AppUpdate, AFailedUpdateReachesThePageAsAnErrorEventAndTheProgramKeepsRunning) {
  ServeRelease(kRunning);
  App app(dataDir_, hooks());
  app.Startup(shell_);
  ASSERT_TRUE(app.StartUpdate());
  ASSERT_TRUE(eventually([&] { return hasEvent("update:error"); }));
  auto all = events();
  EXPECT_EQ(all.back().Payload,
            (shell::Json{{"kind", "generic"}, {"message", "already on latest version"}}));
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"update:progress", "update:error"}));
  EXPECT_TRUE(exitsSeen().empty());
  std::lock_guard lock(shell_.mu);
  EXPECT_EQ(shell_.quits, 0);
}

TEST_F(AppUpdate, ASecondStartWhileOneRunsFailsWithAnErrorEventOnly) {
  ServeRelease("99.0.0");
  release.server.Serve(kArchivePath, HttpsReply(200, archive).After(500ms));
  App app(dataDir_, hooks());
  app.Startup(shell_);
  ASSERT_TRUE(app.StartUpdate());
  ASSERT_TRUE(eventually([&] { return hasEvent("update:progress"); }));
  ASSERT_TRUE(app.StartUpdate());
  ASSERT_TRUE(eventually([&] { return hasEvent("update:done"); }));
  auto names = eventNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "update:error"), 1);
  for (const auto& e : events()) {
    if (e.Name == "update:error") {
      EXPECT_EQ(e.Payload,
                (shell::Json{{"kind", "generic"}, {"message", "update already in progress"}}));
    }
  }
  // One run's reports only: checking, downloading..., installing, restarting.
  EXPECT_EQ(std::count(names.begin(), names.end(), "update:done"), 1);
  EXPECT_EQ(exitsSeen(), std::vector<int>{0});
}

TEST_F(AppUpdate, AMandatoryUpdateRefusesDraftingUntilACheckLiftsIt) {
  ServeRelease("99.0.0", "99.0.0");
  App app(dataDir_, hooks());
  app.Startup(shell_);
  ASSERT_TRUE(app.CheckForUpdate());
  const models::GenerateRequest request{models::TargetID("email"), models::ToneID(""), "hi"};
  auto refused = app.Generate(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "update required: install the latest version to continue generating");
  EXPECT_FALSE(PathExists(dataDir_ + "/config.json")) << "the gate reads nothing";

  ServeRelease("99.0.0", "0.0.1");
  ASSERT_TRUE(app.CheckForUpdate());
  auto passed = app.Generate(request);
  ASSERT_FALSE(passed) << "no fingerprint yet";
  EXPECT_EQ(passed.error().message(),
            "add a persona fingerprint in Settings → Communication fingerprint");
}

TEST_F(AppUpdate, TheStartUpCheckAloneSetsTheGateAlsoFromTheOfflineCache) {
  ServeRelease("99.0.0", "99.0.0");
  const models::GenerateRequest request{models::TargetID("email"), models::ToneID(""), "hi"};
  auto blocked = [&](App& app) {
    auto draft = app.Generate(request);
    return !draft && draft.error().message() ==
                         "update required: install the latest version to continue generating";
  };
  {
    App app(dataDir_, hooks());
    app.Startup(shell_);
    EXPECT_TRUE(eventually([&] { return blocked(app); }));
  }
  // The next start finds the release server down: the cached answer still blocks.
  release.server.Serve(update::testsupport::kManifestPath, HttpsReply(503, "down"));
  App app(dataDir_, hooks());
  app.Startup(shell_);
  EXPECT_TRUE(eventually([&] { return blocked(app); }));
  EXPECT_EQ(release.server.Hits(update::testsupport::kManifestPath), 2);
}

} // namespace
} // namespace rillo::app

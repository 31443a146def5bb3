/*
 * Runs the update service from Start to the hand-over against a local HTTPS release server and a
 * shell script standing in for the updater program. The fixture writes the updater, serves an
 * archive with a manifest that describes it, and gives each service those paths and a callback
 * into one mutex-guarded progress log. The tests change what the server or the file system offers,
 * call Start or Check, and compare the error, the reports, the staged file and the arguments the
 * script wrote down. SetUp has to come first, because it creates the temporary folder and the
 * files that are served and launched.
 */
#include "platform/fs.hpp"
#include "temp_dir.hpp"
#include "update/service.hpp"
#include "update/staging.hpp"
#include "update_test_support.hpp"
#include "version/version.hpp"

#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace rillo::update {
namespace {

using models::UpdateProgress;
using rillo::testing::HttpsReply;
using rillo::testing::PathExists;
using rillo::testing::ReadText;
using rillo::testing::WriteText;
using testsupport::ManifestJSON;
using testsupport::Payload;
using testsupport::ReleaseServer;
using testsupport::Sha256Hex;

// The version built into this program. A manifest that names it, or an older one, offers no
// update.
const std::string kRunning(version::Version);
const std::string kArchivePath = "/releases/tessaly-rillo-99.0.0.zip";

// Collects progress reports from whatever thread sends them.
class Progress {
public:
  // Appends under the lock and wakes waitForFirst, so a run on another thread can report while the
  // test's thread reads.
  void operator()(const UpdateProgress& p) {
    std::lock_guard lock(mu_);
    seen_.push_back(p);
    cv_.notify_all();
  }
  // Returns a copy made under the lock, so a test can index the list while another thread is still
  // appending.
  std::vector<UpdateProgress> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }
  void waitForFirst() {
    std::unique_lock lock(mu_);
    // The condition is tested before sleeping, so a report that came earlier is not missed and a
    // spurious wake-up goes back to waiting. There is no time limit: call this only once a run
    // that reports has been started.
    cv_.wait(lock, [this] { return !seen_.empty(); });
  }

private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<UpdateProgress> seen_;
};

class UpdateService : public rillo::testing::DataDirTest {
protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // An existing folder is accepted here, which lets a test call SetUp again for each row of a
    // table.
    std::filesystem::create_directories(tmp);
    // The updater stand-in writes down how it was started.
    WriteText(updater, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + install + "/updater-args\n");
    ::chmod(updater.c_str(), 0755);
    release.server.Serve(kArchivePath, {200, archive});
    // The checksum is computed from the same bytes the server hands out, so a run passes
    // verification unless a test serves another manifest.
    ServeRelease("99.0.0", release.server.URL(kArchivePath), Sha256Hex(archive));
  }
  void TearDown() override {
    // Collects children that have already exited, such as the launched script, without waiting for
    // one still running: waitpid returns 0 for that case and -1 when no child is left, and both
    // end the loop.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    DataDirTest::TearDown();
  }

  // Replaces the manifest being served. The size is that of archive whatever the other values say,
  // and an empty minimum leaves minimum_version out of the JSON.
  void ServeRelease(const std::string& version, const std::string& url, const std::string& sha,
                    const std::string& minimum = "") {
    release.ServeManifest(
        ManifestJSON(version, url, sha, static_cast<long long>(archive.size()), minimum));
  }

  // Services made here share the data folder, so a later one can read the cache an earlier one
  // wrote, and they report into the same progress log. The lambdas capture the fixture, which must
  // outlive the service.
  std::unique_ptr<Service> MakeService() {
    return std::make_unique<Service>(
        dataDir_, [this](const UpdateProgress& p) { progress(p); },
        [this]() -> Result<InstallPaths> {
          return InstallPaths{install + "/tessaly-rillo", install, updater,
                              install + "/tessaly-rillo"};
        });
  }

  // The script runs as its own process and may write its file after Start has returned, so this
  // polls: 200 tries 25 ms apart, about five seconds. An empty list means the full set of
  // arguments did not appear in that time.
  std::vector<std::string> WaitForUpdaterArgs() const {
    const std::string file = install + "/updater-args";
    for (int i = 0; i < 200; ++i) {
      if (PathExists(file)) {
        std::string text = ReadText(file);
        // Four flags with one value each make eight lines. Waiting for all of them keeps a
        // half-written file from being taken as the answer.
        if (std::count(text.begin(), text.end(), '\n') == 8) {
          std::vector<std::string> args;
          std::istringstream lines(text);
          for (std::string line; std::getline(lines, line);) {
            args.push_back(line);
          }
          return args;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return {};
  }

  // Nothing of the download stays in the temporary folder but the staging folder.
  void ExpectNoDownloadFolder() const {
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
      // Searching backwards from position 0 can match only at the start of the name, so npos means
      // the entry lacks this prefix.
      EXPECT_EQ(entry.path().filename().string().rfind("tessaly-rillo-update-", 0),
                std::string::npos)
          << entry.path();
    }
  }

  ReleaseServer release;
  // Members are built in the order written, and later ones use earlier ones: tmp goes into TMPDIR
  // on the next line, and install is part of updater.
  std::string tmp = temp_ / "tmp";
  testsupport::ScopedEnv tmpdir{"TMPDIR", tmp};
  std::string install = temp_ / "install";
  std::string updater = install + "/tessaly-rillo-updater";
  std::string archive = Payload(80 * 1024);
  Progress progress;
};

TEST_F(UpdateService, StartDownloadsVerifiesStagesAndHandsOverToTheUpdater) {
  const std::string staged = StagingDir() + "/pending-99.0.0.zip";
  // Made with mode 0700 because a staging folder that others can access is refused.
  ASSERT_TRUE(platform::MakeDirs(StagingDir(), 0700));
  // A leftover under the very name this version is staged as. The later comparison with archive
  // proves that it was replaced.
  WriteText(staged, "an earlier failed attempt");
  auto service = MakeService();

  auto started = service->Start();
  ASSERT_TRUE(started) << started.error().message();

  // The parent process id is the test's own, since the service runs inside this process.
  EXPECT_EQ(WaitForUpdaterArgs(),
            (std::vector<std::string>{"--artifact", staged, "--install-dir", install, "--relaunch",
                                      install + "/tessaly-rillo", "--parent-pid",
                                      std::to_string(::getpid())}));
  EXPECT_EQ(ReadText(staged), archive);
  EXPECT_EQ(staged.rfind(tmp + "/", 0), 0u) << "staged in the temporary folder";
  ExpectNoDownloadFolder();

  auto seen = progress.seen();
  // Two fixed reports open the run and three close it, so seven leave at least two download steps
  // between. With exactly seven, the loop below checks indexes 2 and 3.
  ASSERT_GE(seen.size(), 7u);
  EXPECT_EQ(seen[0], (UpdateProgress{"checking", 0, "Checking for update…"}));
  EXPECT_EQ(seen[1], (UpdateProgress{"downloading", 0, "Downloading…"}));
  for (std::size_t i = 2; i + 3 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].Phase, "downloading");
    EXPECT_EQ(seen[i].Message, "Downloading…");
    EXPECT_LE(seen[i].Percent, 100);
  }
  EXPECT_EQ(seen[seen.size() - 3], (UpdateProgress{"downloading", 100, "Downloading…"}));
  EXPECT_EQ(seen[seen.size() - 2], (UpdateProgress{"installing", 0, "Installing…"}));
  EXPECT_EQ(seen.back(), (UpdateProgress{"restarting", 100, "Restarting…"}));
}

TEST_F(UpdateService, EveryFailureEndsTheUpdateWithNothingStaged) {
  const std::string url = release.server.URL(kArchivePath);
  const std::string sha = Sha256Hex(archive);
  struct Row {
    const char* what;
    // Runs after SetUp and breaks one thing in an arrangement that would otherwise succeed.
    std::function<void()> prepare;
    std::string want;
    std::size_t reports; // progress reports before the failure (0: not counted)
  };
  // The counts show how far a run got: 1 means that only "checking" was reported, 2 that
  // "downloading" followed. A refused version therefore stops earlier than a missing asset or an
  // address without HTTPS.
  const Row rows[] = {
      {"no updater", [&] { std::filesystem::remove(updater); },
       "updater not bundled (" + updater + "): install the latest build manually once", 0},
      {"same version", [&] { ServeRelease(kRunning, url, sha); }, "already on latest version", 1},
      {"older version, higher minimum", [&] { ServeRelease("0.0.1", url, sha, "99.0.0"); },
       "already on latest version", 1},
      {"manifest unreachable", [&] { release.server.Serve(testsupport::kManifestPath, {500}); },
       "manifest HTTP 500: ", 1},
      {"asset for another platform",
       [&] {
         release.ServeManifest(R"({"version":"99.0.0","assets":{"plan9-mips":{"url":")" + url +
                               R"("}}})");
       },
       "manifest missing asset \"" + std::string(kPlatformKey) + "\"", 2},
      {"plain HTTP download",
       [&] { ServeRelease("99.0.0", "http://127.0.0.1:1" + kArchivePath, sha); },
       "download URL must use HTTPS", 2},
      {"no checksum", [&] { ServeRelease("99.0.0", url, ""); },
       "checksum mismatch: got " + sha + " want ", 0},
      {"version naming another folder", [&] { ServeRelease("99.0.0/../../../x", url, sha); },
       "manifest version \"99.0.0/../../../x\" cannot name a file", 1},
      {"staging folder open to others",
       [&] {
         // The folder is created first and then opened with chmod, which the umask does not
         // filter, so it really ends up as 0777.
         ASSERT_TRUE(platform::MakeDirs(StagingDir(), 0700));
         ::chmod(StagingDir().c_str(), 0777);
       },
       "unsafe folder " + StagingDir() + ": other users have access to it", 0},
      {"updater that cannot run", [&] { ::chmod(updater.c_str(), 0644); },
       "start updater: exec " + updater + ": permission denied", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // All rows share one fixture object, so this puts back the manifest, the updater and its mode
    // that an earlier row changed.
    SetUp();
    row.prepare();
    progress.clear();
    auto failed = MakeService()->Start();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), row.want);
    auto seen = progress.seen();
    if (row.reports > 0) {
      EXPECT_EQ(seen.size(), row.reports);
    }
    for (const auto& p : seen) {
      // "restarting" is the report a successful run ends with, so a failed one must not send it.
      EXPECT_NE(p.Phase, "restarting");
    }
    ExpectNoDownloadFolder();
    EXPECT_FALSE(PathExists(install + "/updater-args"));
    // Deletes the staging folder's parent as well, so neither the 0777 mode nor a staged archive
    // carries over to the next row.
    std::filesystem::remove_all(std::filesystem::path(StagingDir()).parent_path());
  }
}

TEST_F(UpdateService, SecondStartWhileOneRunsIsRefusedAtOnce) {
  // The late reply holds the first run in its download for about 800 ms, long enough for the
  // second Start to meet it.
  release.server.Serve(kArchivePath,
                       HttpsReply(200, archive).After(std::chrono::milliseconds(800)));
  auto service = MakeService();
  Status first;
  std::thread running([&] { first = service->Start(); });
  // A first report proves that the other thread's run has begun. Without this wait the second call
  // could get in first and the wrong one would be refused.
  progress.waitForFirst();
  const std::size_t before = progress.seen().size();

  auto second = service->Start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "update already in progress");
  // One more report is allowed because the first run may move from "checking" to "downloading" in
  // the meantime.
  EXPECT_LE(progress.seen().size(), before + 1) << "the refused run reports nothing";

  // The other thread writes first, so it may be read only after the join.
  running.join();
  EXPECT_TRUE(first) << first.error().message();
  // One hit shows that the refused call did not fetch the archive.
  EXPECT_EQ(release.server.Hits(kArchivePath), 1);
  EXPECT_EQ(WaitForUpdaterArgs().size(), 8u);
  // Once the first has ended, another may start.
  ASSERT_TRUE(platform::Remove(install + "/updater-args"));
  // The old argument file is gone, so the eight lines awaited next can come only from this run.
  EXPECT_TRUE(service->Start());
  EXPECT_EQ(WaitForUpdaterArgs().size(), 8u);
}

TEST_F(UpdateService, GateFollowsTheLastGoodCheck) {
  const std::string url = release.server.URL(kArchivePath);
  ASSERT_TRUE(platform::MakeDirs(dataDir_));
  auto service = MakeService();
  EXPECT_FALSE(service->GenerationBlocked()) << "nothing blocks before a check";

  // The minimum lies above the running version, which makes the update mandatory and closes the
  // gate. Check succeeds although "ab" is no archive's checksum.
  ServeRelease("99.0.0", url, "ab", "99.0.0");
  EXPECT_TRUE(service->Check().has_value());
  EXPECT_TRUE(service->GenerationBlocked());

  // A failed check keeps the last answer.
  release.server.Serve(testsupport::kManifestPath, {500});
  // With the cache still there, the failed request could be answered from it, as the offline steps
  // below show.
  std::filesystem::remove(dataDir_ + "/update-check-cache.json");
  EXPECT_FALSE(service->Check().has_value());
  EXPECT_TRUE(service->GenerationBlocked());

  // The minimum was lowered: drafting is allowed again without a restart.
  ServeRelease("99.0.0", url, "ab", kRunning);
  // A minimum equal to the running version blocks nothing: the running version only has to reach
  // it.
  EXPECT_TRUE(service->Check().has_value());
  EXPECT_FALSE(service->GenerationBlocked());

  // Offline, a fresh program believes a recent cache of its own version.
  ServeRelease("99.0.0", url, "ab", "99.0.0");
  // This check writes the cache that the next service falls back on when the server answers 503.
  EXPECT_TRUE(service->Check().has_value());
  release.server.Serve(testsupport::kManifestPath, {503});
  // A new service over the same data folder has made no check of its own, so its answer has to
  // come from the cache file.
  auto restarted = MakeService();
  auto offline = restarted->Check();
  ASSERT_TRUE(offline);
  EXPECT_TRUE(offline->Mandatory);
  EXPECT_TRUE(restarted->GenerationBlocked());
}

} // namespace
} // namespace rillo::update

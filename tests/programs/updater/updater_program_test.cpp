// Runs the built updater against real zip archives, real install folders and a
// real parent process to wait for.

#include "run_program.hpp"
#include "temp_dir.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace {

using rillo::testing::ModeOf;
using rillo::testing::PathExists;
using rillo::testing::ProgramEnded;
using rillo::testing::ReadText;
using rillo::testing::RunProgram;
using rillo::testing::StartProgram;
using rillo::testing::WriteText;

const std::string kUpdater = UPDATER_PATH;
// The same program with a short wait limit.
const std::string kTestBuildUpdater = TEST_BUILD_UPDATER_PATH;
const std::string kUsage = "usage: tessaly-rillo-updater --artifact PATH --install-dir PATH "
                           "--relaunch PATH --parent-pid PID\n";

// The new desktop program notes where and how it was started.
const std::string kNewDesktop = "#!/bin/sh\npwd > relaunched\necho \"args=$#\" >> relaunched\n";
const std::string kNewMcp = "new mcp server";
const std::string kNewUpdater = "new updater";

struct Entry {
  std::string name;
  std::string content;
  zip_int32_t method = ZIP_CM_DEFLATE;
};

void MakeZip(const std::string& path, const std::vector<Entry>& entries) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr) << "zip_open " << code;
  for (const auto& e : entries) {
    if (!e.name.empty() && e.name.back() == '/') {
      ASSERT_GE(zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0) << zip_strerror(z);
      continue;
    }
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    zip_int64_t index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(z);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), e.method, 0);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     (0100755u) << 16);
  }
  ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

std::vector<Entry> ThreePrograms() {
  return {{"tessaly-rillo", kNewDesktop},
          {"tessaly-rillo-mcp", kNewMcp},
          {"tessaly-rillo-updater", kNewUpdater}};
}

// A pid that named a real process which has ended and been reaped.
std::string VanishedPid() {
  pid_t pid = StartProgram({"/bin/true"});
  rillo::testing::WaitProgram(pid);
  return std::to_string(pid);
}

class UpdaterProgram : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp_);
    std::filesystem::create_directories(staging_);
    for (const char* name : {"tessaly-rillo", "tessaly-rillo-mcp", "tessaly-rillo-updater"}) {
      WriteText(install_ + "/" + name, std::string("old ") + name);
    }
  }

  std::vector<std::string> Args(const std::string& updater, const std::string& pid) const {
    return {updater,   "--artifact",   artifact_, "--install-dir", install_, "--relaunch",
            desktop(), "--parent-pid", pid};
  }

  std::string desktop() const { return install_ + "/tessaly-rillo"; }
  rillo::testing::EnvOverrides env() const { return {{"TMPDIR", tmp_}}; }

  void ExpectInstallUnchanged() const {
    for (const char* name : {"tessaly-rillo", "tessaly-rillo-mcp", "tessaly-rillo-updater"}) {
      EXPECT_EQ(ReadText(install_ + "/" + name), std::string("old ") + name);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_),
                            std::filesystem::directory_iterator()),
              3);
  }

  // The unpacking folder in the temporary folder is gone whatever happened.
  void ExpectNoUnpackFolder() const {
    EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << "left in " << tmp_;
  }

  // The relaunched program runs detached; give it a moment to write its note.
  std::string WaitForRelaunch() const {
    const std::string note = install_ + "/relaunched";
    for (int i = 0; i < 100; ++i) {
      if (PathExists(note)) {
        std::string text = ReadText(note);
        if (text.find("args=") != std::string::npos) {
          return text;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  rillo::testing::TempDir temp_;
  std::string install_ = temp_ / "install";
  std::string staging_ = temp_ / "staging";
  std::string tmp_ = temp_ / "tmp";
  std::string artifact_ = temp_ / "staging/pending-0.3.9.zip";
};

TEST_F(UpdaterProgram, WaitsForItsParentThenReplacesAllThreeProgramsAndRestarts) {
  MakeZip(artifact_, ThreePrograms());
  // The updater runs from the install folder and replaces itself, as in the field.
  const std::string updater = install_ + "/tessaly-rillo-updater";
  std::filesystem::copy_file(kUpdater, updater, std::filesystem::copy_options::overwrite_existing);
  // A program already running keeps reading the file it opened.
  int oldMcp = ::open((install_ + "/tessaly-rillo-mcp").c_str(), O_RDONLY);
  ASSERT_GE(oldMcp, 0);
  pid_t parent = StartProgram({"/bin/sleep", "1"});

  // One and two dashes, values after a space or an equals sign.
  auto run = RunProgram({updater, "-artifact=" + artifact_, "--install-dir", install_, "-relaunch",
                         desktop(), "--parent-pid=" + std::to_string(parent)},
                        env());

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(ProgramEnded(parent)) << "installed before the parent ended";
  EXPECT_EQ(ReadText(desktop()), kNewDesktop);
  EXPECT_EQ(ReadText(install_ + "/tessaly-rillo-mcp"), kNewMcp);
  EXPECT_EQ(ReadText(install_ + "/tessaly-rillo-updater"), kNewUpdater);
  for (const char* name : {"tessaly-rillo", "tessaly-rillo-mcp", "tessaly-rillo-updater"}) {
    EXPECT_EQ(ModeOf(install_ + "/" + name), 0755u) << name;
  }
  char old[32] = {};
  EXPECT_EQ(::pread(oldMcp, old, sizeof old - 1, 0), 21);
  EXPECT_STREQ(old, "old tessaly-rillo-mcp");
  ::close(oldMcp);
  EXPECT_EQ(WaitForRelaunch(), install_ + "\nargs=0\n");
  EXPECT_TRUE(PathExists(artifact_)) << "the staged archive stays";
  ExpectNoUnpackFolder();
  // Only the three programs and the new program's note; no half-written copies.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_),
                          std::filesystem::directory_iterator()),
            4);
}

// The pid of a process that is gone, and ids that can name no single process,
// count as ended: the install goes ahead without waiting out the limit.
TEST_F(UpdaterProgram, ArchiveWithOnlyTheDesktopReplacesItAloneWhenTheParentIsGone) {
  MakeZip(artifact_, {{"tessaly-rillo", kNewDesktop}});
  for (const std::string& pid : {VanishedPid(), std::string("0"), std::string("-1")}) {
    SCOPED_TRACE("parent-pid " + pid);
    std::filesystem::remove(install_ + "/relaunched");
    auto run = RunProgram(Args(kTestBuildUpdater, pid),
                          {{"TMPDIR", tmp_}, {"TESSALY_RILLO_UPDATER_TEST_WAIT_MS", "5000"}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadText(desktop()), kNewDesktop);
    EXPECT_EQ(ReadText(install_ + "/tessaly-rillo-mcp"), "old tessaly-rillo-mcp");
    EXPECT_EQ(ReadText(install_ + "/tessaly-rillo-updater"), "old tessaly-rillo-updater");
    EXPECT_EQ(WaitForRelaunch(), install_ + "\nargs=0\n");
    ExpectNoUnpackFolder();
  }
}

TEST_F(UpdaterProgram, ParentThatNeverEndsTimesOutAndNothingIsUnpacked) {
  MakeZip(artifact_, ThreePrograms());
  pid_t parent = StartProgram({"/bin/sleep", "60"});
  auto run = RunProgram(Args(kTestBuildUpdater, std::to_string(parent)),
                        {{"TMPDIR", tmp_}, {"TESSALY_RILLO_UPDATER_TEST_WAIT_MS", "600"}});
  ::kill(parent, SIGKILL);
  rillo::testing::WaitProgram(parent);

  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "wait for parent: timed out waiting for process " + std::to_string(parent) + "\n");
  ExpectInstallUnchanged();
  ExpectNoUnpackFolder();
}

// An entry that would land outside the unpacking folder stops the install before
// any program is replaced, even when it comes after all three.
TEST_F(UpdaterProgram, EntryOutsideTheFolderChangesNothing) {
  for (const std::string name : {"../x", "sub/../../x", "..\\x", "./", "tessaly-rillo/../.."}) {
    SCOPED_TRACE(name);
    auto entries = ThreePrograms();
    entries.push_back({name, "escaped"});
    MakeZip(artifact_, entries);
    auto run = RunProgram(Args(kUpdater, VanishedPid()), env());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "install failed: invalid zip path: " + name + "\n");
    ExpectInstallUnchanged();
    ExpectNoUnpackFolder();
    EXPECT_FALSE(PathExists(temp_ / "x"));
  }
}

TEST_F(UpdaterProgram, UnreadableArchivesFailBeforeAnythingIsReplaced) {
  struct Case {
    std::string what;
    std::string errorStart;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"missing archive", "install failed: open " + artifact_ + ": no such file",
       [](const std::string&) {}},
      {"not a zip file", "install failed: open " + artifact_ + ": not a zip archive",
       [](const std::string& path) { WriteText(path, "<html>not found</html>"); }},
      {"damaged entry", "install failed: read tessaly-rillo-mcp: CRC error",
       [](const std::string& path) {
         auto entries = ThreePrograms();
         entries[1].method = ZIP_CM_STORE;
         MakeZip(path, entries);
         std::string bytes = ReadText(path);
         bytes[bytes.find(kNewMcp)] ^= 0x20;
         WriteText(path, bytes);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(artifact_);
    c.make(artifact_);
    auto run = RunProgram(Args(kUpdater, VanishedPid()), env());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind(c.errorStart, 0), 0u) << run.err;
    ExpectInstallUnchanged();
    ExpectNoUnpackFolder();
  }
}

TEST_F(UpdaterProgram, RelaunchThatCannotStartIsReportedAfterTheCopies) {
  MakeZip(artifact_, ThreePrograms());
  auto args = Args(kUpdater, VanishedPid());
  args[6] = install_ + "/no-such-program";
  auto run = RunProgram(args, env());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "install failed: start " + install_ + "/no-such-program: no such file or directory\n");
  EXPECT_EQ(ReadText(install_ + "/tessaly-rillo-mcp"), kNewMcp);
  ExpectNoUnpackFolder();
}

TEST_F(UpdaterProgram, BadCommandLinesEndWithStatusTwoAndDoNothing) {
  MakeZip(artifact_, ThreePrograms());
  const std::string a = artifact_, d = install_, r = install_ + "/tessaly-rillo";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errorText; // whole text, or a part of it when `exact` is false
    bool exact;
  };
  const std::vector<Case> cases = {
      {{}, 2, kUsage, true},
      {{"--artifact", a, "--install-dir", d, "--relaunch", r}, 2, kUsage, true},
      {{"--artifact=", "--install-dir", d, "--relaunch", r, "--parent-pid", "1"}, 2, kUsage, true},
      {{"--artifact", a, "--install-dir", d, "--relaunch", r, "--parent-pid", "abc"},
       2,
       "invalid parent-pid: parsing \"abc\": invalid syntax\n",
       true},
      {{"--artifact", a, "--install-dir", d, "--relaunch", r, "--parent-pid", "12x"},
       2,
       "invalid parent-pid: parsing \"12x\": invalid syntax\n",
       true},
      {{"--artifact", a, "--install-dir", d, "--relaunch", r, "--parent-pid",
        "99999999999999999999"},
       2,
       "invalid parent-pid: parsing \"99999999999999999999\": value out of range\n",
       true},
      {{"--bogus", "x", "--artifact", a}, 2, "--artifact PATH", false},
      {{"--artifact", a, "--install-dir"}, 2, "requires an argument", false},
      {{"-help"}, 0, "path to downloaded update archive", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kUpdater};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(argv));
    auto run = RunProgram(argv, env());
    EXPECT_EQ(run.exitCode, c.status);
    if (c.exact) {
      EXPECT_EQ(run.err, c.errorText);
    } else {
      EXPECT_NE(run.err.find(c.errorText), std::string::npos) << run.err;
    }
    ExpectInstallUnchanged();
    ExpectNoUnpackFolder();
  }
}

} // namespace

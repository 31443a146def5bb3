// Runs the built updater against real zip archives, real install folders and a
// real parent process to wait for.

#include "run_program.hpp"
#include "temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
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
// The same program with a short wait limit and a staging failure on request.
const std::string kTestBuildUpdater = TEST_BUILD_UPDATER_PATH;
const std::string kUsage = "usage: tessaly-rillo-updater --artifact PATH --install-dir PATH "
                           "--relaunch PATH --parent-pid PID\n";

// Both desktop programs note which one was started, where and how.
std::string Desktop(const std::string& which) {
  // The first echo truncates the note and the later two commands append to it. The args line comes
  // last, so WaitForRelaunch can take it as the sign that the note is complete.
  return "#!/bin/sh\necho " + which + " > relaunched\npwd >> relaunched\necho \"args=$#\" >> " +
         "relaunched\n";
}
const std::string kOldDesktop = Desktop("old");
const std::string kNewDesktop = Desktop("new");
const std::string kNewMcp = "new mcp server";
const std::string kNewUpdater = "new updater";
// Kept in sorted order, because ExpectInstallUnchanged compares it with a sorted directory
// listing.
const std::vector<std::string> kProgramNames = {"tessaly-rillo", "tessaly-rillo-mcp",
                                                "tessaly-rillo-updater"};

// One archive member for MakeZip. The defaults describe a deflated, executable regular file, so
// the usual cases give just a name and content.
struct Entry {
  std::string name;
  std::string content;
  zip_int32_t method = ZIP_CM_DEFLATE;
  zip_uint32_t unixMode = 0100755; // file type and permission bits
};

// Writes a new archive, replacing one already at the path. The ASSERT macros return from this
// function alone, so a caller carries on after a failure here, with the test marked as failed.
void MakeZip(const std::string& path, const std::vector<Entry>& entries) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr) << "zip_open " << code;
  for (const auto& e : entries) {
    // A name ending in a slash becomes a folder entry. Its content, method and mode are ignored.
    if (!e.name.empty() && e.name.back() == '/') {
      ASSERT_GE(zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0) << zip_strerror(z);
      continue;
    }
    // The last argument 0 leaves the buffer with the caller. libzip reads it when the archive is
    // closed, so `entries` must outlive zip_close.
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    zip_int64_t index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(z);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), e.method, 0);
    // Unix archives keep the file mode in the upper 16 bits of the external attributes, hence the
    // shift. The updater can then see links, fifos and devices by their type bits.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     e.unixMode << 16);
  }
  ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

// Rewrites the uncompressed size that the archive's local and central headers
// give for entry `name`, leaving its data as it is: an archive that lies.
void SetDeclaredSize(const std::string& path, const std::string& name, std::uint32_t size) {
  std::string bytes = ReadText(path);
  // Reads a two-byte little-endian number. The casts to unsigned char stop bytes of 0x80 and above
  // from being sign-extended. For tessaly-rillo-mcp the bytes 0x11 0x00 give 17, its name length.
  auto le16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  int patched = 0;
  // Local header: signature, size at 22, name length at 26, name at 30.
  // Central header: signature, size at 24, name length at 28, name at 46.
  for (const auto& [signature, sizeAt, nameLengthAt, nameAt] :
       {std::tuple{std::string("PK\3\4"), 22, 26, 30},
        std::tuple{std::string("PK\1\2"), 24, 28, 46}}) {
    // Goes on one byte after each hit, since the signature may also turn up inside compressed
    // data. The length and name checks below sort out such hits.
    for (auto at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 1)) {
      // The bounds check must come first: the name length lies before the name, so le16 stays
      // inside the buffer once it passes. Comparing lengths as well keeps tessaly-rillo from
      // matching the start of tessaly-rillo-mcp.
      if (at + nameAt > bytes.size() || le16(at + nameLengthAt) != name.size() ||
          bytes.compare(at + nameAt, name.size(), name) != 0) {
        continue;
      }
      // Stores the size lowest byte first, as zip does. 300u << 20 is 0x12C00000 and is written as
      // 00 00 C0 12.
      for (int i = 0; i < 4; ++i) {
        bytes[at + sizeAt + i] = static_cast<char>((size >> (8 * i)) & 0xff);
      }
      ++patched;
    }
  }
  // One local and one central header must have been changed. Any other count means the archive is
  // not the lie the test wants.
  ASSERT_EQ(patched, 2) << name;
  WriteText(path, bytes);
}

std::vector<Entry> ThreePrograms() {
  return {{"tessaly-rillo", kNewDesktop},
          {"tessaly-rillo-mcp", kNewMcp},
          {"tessaly-rillo-updater", kNewUpdater}};
}

// A pid that named a real process which has ended and been reaped.
std::string VanishedPid() {
  // The wait is needed: an ended child that nobody has reaped still holds its pid, and would look
  // like a process that exists.
  pid_t pid = StartProgram({"/bin/true"});
  rillo::testing::WaitProgram(pid);
  return std::to_string(pid);
}

// Gives each test its own temporary tree with an old install, a staging folder for the archive and
// an empty folder used as TMPDIR. Keeping the three apart lets the checks list the install and
// temporary folders without meeting the archive.
class UpdaterProgram : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp_);
    std::filesystem::create_directories(staging_);
    WriteText(desktop(), kOldDesktop);
    ::chmod(desktop().c_str(), 0755);
    WriteText(install_ + "/tessaly-rillo-mcp", "old tessaly-rillo-mcp");
    WriteText(install_ + "/tessaly-rillo-updater", "old tessaly-rillo-updater");
  }

  // The order matters to a caller that swaps one value: index 6 is the program to relaunch, which
  // RelaunchThatCannotStartIsReportedAfterTheCopies replaces.
  std::vector<std::string> Args(const std::string& updater, const std::string& pid) const {
    return {updater,   "--artifact",   artifact_, "--install-dir", install_, "--relaunch",
            desktop(), "--parent-pid", pid};
  }

  std::string desktop() const { return install_ + "/tessaly-rillo"; }
  rillo::testing::EnvOverrides env() const { return {{"TMPDIR", tmp_}}; }

  // The three old programs and nothing else: no staged or set-aside copies.
  void ExpectInstallUnchanged() const {
    EXPECT_EQ(ReadText(desktop()), kOldDesktop);
    EXPECT_EQ(ReadText(install_ + "/tessaly-rillo-mcp"), "old tessaly-rillo-mcp");
    EXPECT_EQ(ReadText(install_ + "/tessaly-rillo-updater"), "old tessaly-rillo-updater");
    // Directory iteration has no fixed order, so the names are sorted before comparing. The note
    // "relaunched" would count as an extra name, so tests that expect a restart call
    // ExpectOldDesktopRestarted first, which removes it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(install_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, kProgramNames);
  }

  // After a failed install the old desktop program runs again.
  void ExpectOldDesktopRestarted() const {
    // Three facts in one text: the old script ran, its working folder was the install folder, and
    // it got no arguments.
    EXPECT_EQ(WaitForRelaunch(), "old\n" + install_ + "\nargs=0\n");
    std::filesystem::remove(install_ + "/relaunched");
  }

  // The unpacking folder in the temporary folder is gone whatever happened.
  void ExpectNoUnpackFolder() const {
    EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << "left in " << tmp_;
  }

  // The relaunched program runs detached; give it a moment to write its note.
  std::string WaitForRelaunch() const {
    const std::string note = install_ + "/relaunched";
    // Polls up to 100 times, 50 ms apart, so about five seconds. On a timeout the empty string
    // makes the caller's comparison fail instead of hanging the test.
    for (int i = 0; i < 100; ++i) {
      if (PathExists(note)) {
        std::string text = ReadText(note);
        // A note holding just "new" is still being written, so such a file is read again on the
        // next round.
        if (text.find("args=") != std::string::npos) {
          return text;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  // Must stay the first member: the paths below are initialised from it, in order of declaration.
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
  // Lives for a second, long enough for the updater to start while its parent is still running.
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
  // SetUp gives the old agent server no execute permission of its own, so 0755 there has to come
  // from the install.
  for (const char* name : {"tessaly-rillo", "tessaly-rillo-mcp", "tessaly-rillo-updater"}) {
    EXPECT_EQ(ModeOf(install_ + "/" + name), 0755u) << name;
  }
  char old[32] = {};
  // "old " and the 17 letters of the name make 21 bytes. Reading one byte less than the array
  // holds keeps the final zero that EXPECT_STREQ needs.
  EXPECT_EQ(::pread(oldMcp, old, sizeof old - 1, 0), 21);
  EXPECT_STREQ(old, "old tessaly-rillo-mcp");
  ::close(oldMcp);
  EXPECT_EQ(WaitForRelaunch(), "new\n" + install_ + "\nargs=0\n");
  EXPECT_TRUE(PathExists(artifact_)) << "the staged archive stays";
  ExpectNoUnpackFolder();
  // Only the three programs and the new program's note; no half-written copies.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_),
                          std::filesystem::directory_iterator()),
            4);
}

// The pid of a process that is gone, and ids that can name no single process,
// count as ended: the install goes ahead without waiting out the limit.
TEST_F(UpdaterProgram, ParentThatIsGoneDoesNotDelayTheInstall) {
  MakeZip(artifact_, ThreePrograms());
  // To POSIX kill, 0 means the caller's process group and -1 every process it may signal. Passed
  // on as they are, they would seem to exist for ever.
  for (const std::string& pid : {VanishedPid(), std::string("0"), std::string("-1")}) {
    SCOPED_TRACE("parent-pid " + pid);
    // Puts an old program back so that each round proves a replacement of its own, not the one
    // from the round before.
    WriteText(install_ + "/tessaly-rillo-mcp", "old tessaly-rillo-mcp");
    // Without this, WaitForRelaunch would at once return the note of the previous round.
    std::filesystem::remove(install_ + "/relaunched");
    // If the updater did wait, it would give up after five seconds with exit code 1, and the check
    // below would fail.
    auto run = RunProgram(Args(kTestBuildUpdater, pid),
                          {{"TMPDIR", tmp_}, {"TESSALY_RILLO_UPDATER_TEST_WAIT_MS", "5000"}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadText(desktop()), kNewDesktop);
    EXPECT_EQ(ReadText(install_ + "/tessaly-rillo-mcp"), kNewMcp);
    EXPECT_EQ(WaitForRelaunch(), "new\n" + install_ + "\nargs=0\n");
    ExpectNoUnpackFolder();
  }
}

TEST_F(UpdaterProgram, ParentThatNeverEndsTimesOutAndNothingIsUnpacked) {
  MakeZip(artifact_, ThreePrograms());
  // Sleeps far longer than the 600 ms limit, so the time-out is certain to come first.
  pid_t parent = StartProgram({"/bin/sleep", "60"});
  auto run = RunProgram(Args(kTestBuildUpdater, std::to_string(parent)),
                        {{"TMPDIR", tmp_}, {"TESSALY_RILLO_UPDATER_TEST_WAIT_MS", "600"}});
  ::kill(parent, SIGKILL);
  rillo::testing::WaitProgram(parent);

  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "wait for parent: timed out waiting for process " + std::to_string(parent) + "\n");
  // The desktop program still runs, so no second one is started.
  ExpectInstallUnchanged();
  ExpectNoUnpackFolder();
}

// An entry that would land outside the unpacking folder stops the install before
// any program is replaced, even when it comes after all three.
TEST_F(UpdaterProgram, EntryOutsideTheFolderChangesNothing) {
  // "sub/../../x" steps into sub, back out and then one level up, so it ends as "../x". "./" names
  // the unpacking folder itself, and "..\x" shows that a backslash counts as a separator here too.
  for (const std::string name : {"../x", "sub/../../x", "..\\x", "./", "tessaly-rillo/../.."}) {
    SCOPED_TRACE(name);
    auto entries = ThreePrograms();
    entries.push_back({name, "escaped"});
    MakeZip(artifact_, entries);
    auto run = RunProgram(Args(kUpdater, VanishedPid()), env());
    EXPECT_EQ(run.exitCode, 1);
    // The message repeats the name as the archive spells it, not a cleaned form.
    EXPECT_EQ(run.err, "install failed: invalid zip path: " + name + "\n");
    // This comes before the next check because it takes away the note, which would otherwise spoil
    // the listing.
    ExpectOldDesktopRestarted();
    ExpectInstallUnchanged();
    ExpectNoUnpackFolder();
    // A path resolved from the install or temporary folder would land here. One that left the
    // unpacking folder by a single level would stay in tmp_ and fail the emptiness check above.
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
         // Stored without compression, so that the content stands in the archive byte for byte and
         // can be found below.
         entries[1].method = ZIP_CM_STORE;
         MakeZip(path, entries);
         std::string bytes = ReadText(path);
         // Flips one bit, turning the "n" of "new" into "N". The length stays right but the
         // recorded CRC no longer fits.
         bytes[bytes.find(kNewMcp)] ^= 0x20;
         WriteText(path, bytes);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no archive, which is the whole set-up of the missing one.
    std::filesystem::remove(artifact_);
    c.make(artifact_);
    auto run = RunProgram(Args(kUpdater, VanishedPid()), env());
    EXPECT_EQ(run.exitCode, 1);
    // rfind with position 0 can match at the very start alone, so this asks whether the text
    // begins with errorStart. What follows it is left open.
    EXPECT_EQ(run.err.rfind(c.errorStart, 0), 0u) << run.err;
    ExpectOldDesktopRestarted();
    ExpectInstallUnchanged();
    ExpectNoUnpackFolder();
  }
}

// Archives that could put something other than three plain programs in place
// are refused whole, wherever the offending entry stands.
TEST_F(UpdaterProgram, ArchivesThatAreNotThreePlainProgramsAreRefused) {
  // One MiB of a single letter, for the case where the data outgrows the declared size.
  const std::string big(1 << 20, 'x');
  struct Case {
    std::string what;
    std::function<std::vector<Entry>()> entries;
    std::string error;
    // Runs once the archive is written; two cases use it to change the headers.
    std::function<void()> afterwards = [] {};
  };
  // Inserts entries before index `at`: 0 puts them ahead of the programs and 3 behind them. The
  // returned lambda copies what it needs, since it is called after this one has returned.
  auto with = [](std::size_t at, std::vector<Entry> more) {
    return [at, more] {
      auto entries = ThreePrograms();
      entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
      return entries;
    };
  };
  // Replaces the mode and content of one of the three programs: index 1 is the agent server and 2
  // the updater.
  auto programAs = [](std::size_t at, zip_uint32_t unixMode, std::string content) {
    return [at, unixMode, content] {
      auto entries = ThreePrograms();
      entries[at].unixMode = unixMode;
      entries[at].content = content;
      return entries;
    };
  };
  // The upper octal digits of a mode give the file type: 0120000 is a symbolic link, 0010000 a
  // fifo and 0020000 a character device. A link's content is its target.
  const std::vector<Case> cases = {
      {"a program that is a symbolic link", programAs(1, 0120777, "/bin/sh"),
       "zip entry tessaly-rillo-mcp is a symbolic link"},
      {"a symbolic link beside the programs", with(3, {{"lib/libc.so", "/etc/passwd", 0, 0120777}}),
       "zip entry lib/libc.so is a symbolic link"},
      {"a fifo", programAs(2, 0010644, ""),
       "zip entry tessaly-rillo-updater is not a regular file"},
      {"a device", with(0, {{"dev/null", "", 0, 0020666}}),
       "zip entry dev/null is not a regular file"},
      {"a name twice after cleaning", with(3, {{"./tessaly-rillo-mcp", "other"}}),
       "zip entry ./tessaly-rillo-mcp names the same file as an earlier entry"},
      {"two spellings of one path", with(0, {{"lib\\x", "one"}, {"lib/x", "two"}}),
       "zip entry lib/x names the same file as an earlier entry"},
      {"no updater",
       [] {
         auto entries = ThreePrograms();
         entries.pop_back();
         return entries;
       },
       "archive has no tessaly-rillo-updater at its top level"},
      {"a folder in place of a program",
       [] {
         auto entries = ThreePrograms();
         // The slash makes MakeZip add a folder, so the name is present in the archive but not as
         // a file.
         entries[1] = {"tessaly-rillo-mcp/", ""};
         return entries;
       },
       "archive has no tessaly-rillo-mcp at its top level"},
      {"a program declared larger than the cap", ThreePrograms,
       "zip entry tessaly-rillo-mcp is larger than 256 MiB",
       [this] { SetDeclaredSize(artifact_, "tessaly-rillo-mcp", 300u << 20); }},
      {"a program with more data than it declares", programAs(1, 0100755, big),
       "zip entry tessaly-rillo-mcp holds more data than its header declares",
       [this] { SetDeclaredSize(artifact_, "tessaly-rillo-mcp", 1000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeZip(artifact_, c.entries());
    // Has to follow MakeZip, because libzip writes the true sizes on closing. 300u << 20 declares
    // 300 MiB, over the 256 MiB cap, while 1000 declares far less than the 1,048,576 bytes of
    // `big`.
    c.afterwards();
    auto run = RunProgram(Args(kUpdater, VanishedPid()), env());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "install failed: " + c.error + "\n");
    ExpectOldDesktopRestarted();
    ExpectInstallUnchanged();
    ExpectNoUnpackFolder();
  }
}

// A step that fails after others succeeded undoes them: the programs already
// renamed in are put back, and no staged or set-aside file is left.
TEST_F(UpdaterProgram, FailureWhileReplacingPutsEveryOldProgramBack) {
  struct Case {
    std::string what;
    std::string blocked;     // a program whose place holds a folder, or ""
    std::string failStaging; // which staging the test build fails, or ""
    // The output is checked by its start and end because a staged file's name carries a suffix the
    // test cannot know.
    std::string errorStart;
    std::string errorEnd;
  };
  // A file cannot be renamed onto a folder, so a folder in a program's place makes that one rename
  // fail after the earlier ones worked. Programs go in the order desktop, agent server, updater.
  const std::vector<Case> cases = {
      {"the third rename", "tessaly-rillo-updater", "",
       "install failed: copy tessaly-rillo-updater: rename " + install_ +
           "/tessaly-rillo-updater: is a directory",
       ""},
      {"the second rename", "tessaly-rillo-mcp", "",
       "install failed: copy tessaly-rillo-mcp: rename " + install_ +
           "/tessaly-rillo-mcp: is a directory",
       ""},
      {"the third staging", "", "3",
       "install failed: copy tessaly-rillo-updater: write " + install_ +
           "/tessaly-rillo-updater.new-",
       ": no space left on device\n"},
  };
  // Built once for all cases, as the updater leaves the staged archive where it is.
  MakeZip(artifact_, ThreePrograms());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.blocked.empty()) {
      // The old file has to go first, as a folder of the same name is to take its place. The file
      // inside shows later whether the folder was left alone.
      std::filesystem::remove(install_ + "/" + c.blocked);
      WriteText(install_ + "/" + c.blocked + "/keep", "kept");
    }
    // A fresh set for each case, so that a staging failure asked for in one does not carry over to
    // the next.
    rillo::testing::EnvOverrides env = {{"TMPDIR", tmp_}};
    if (!c.failStaging.empty()) {
      env["TESSALY_RILLO_UPDATER_TEST_FAIL_STAGING"] = c.failStaging;
    }
    auto run = RunProgram(Args(kTestBuildUpdater, VanishedPid()), env);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind(c.errorStart, 0), 0u) << run.err;
    // Asks whether the output ends with errorEnd. That text has 26 bytes for the staging case, so
    // in an output of 100 bytes its last match must be at 74. An empty errorEnd matches at the
    // full size and passes; an output shorter than errorEnd gives 0 against npos and fails.
    EXPECT_EQ(run.err.size() - std::min(run.err.size(), c.errorEnd.size()),
              run.err.rfind(c.errorEnd))
        << run.err;
    // With no varying part the whole output is known, so nothing may follow the first message.
    if (c.errorEnd.empty()) {
      EXPECT_EQ(run.err, c.errorStart + "\n");
    }
    ExpectOldDesktopRestarted();
    if (!c.blocked.empty()) {
      EXPECT_EQ(ReadText(install_ + "/" + c.blocked + "/keep"), "kept");
      // Restores the text SetUp wrote, both for the check of the install folder below and as the
      // start of the next case.
      std::filesystem::remove_all(install_ + "/" + c.blocked);
      WriteText(install_ + "/" + c.blocked, "old " + c.blocked);
    }
    ExpectInstallUnchanged();
    ExpectNoUnpackFolder();
  }
}

TEST_F(UpdaterProgram, RelaunchThatCannotStartIsReportedAfterTheCopies) {
  MakeZip(artifact_, ThreePrograms());
  auto args = Args(kUpdater, VanishedPid());
  // Index 6 is the value of --relaunch in the list Args builds.
  args[6] = install_ + "/no-such-program";
  auto run = RunProgram(args, env());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "install failed: start " + install_ + "/no-such-program: no such file or directory\n");
  // A failed start does not undo the install: the new programs stay in place.
  EXPECT_EQ(ReadText(install_ + "/tessaly-rillo-mcp"), kNewMcp);
  ExpectNoUnpackFolder();

  // A failed install tries the same program; both failures are told.
  MakeZip(artifact_, {{"tessaly-rillo", kNewDesktop}});
  run = RunProgram(args, env());
  EXPECT_EQ(run.exitCode, 1);
  // The cause of the failed install comes first, then the failed restart after a semicolon, so
  // neither hides the other.
  EXPECT_EQ(run.err, "install failed: archive has no tessaly-rillo-mcp at its top level; the "
                     "desktop program could not be started again: start " +
                         install_ + "/no-such-program: no such file or directory\n");
  EXPECT_EQ(ReadText(desktop()), kNewDesktop);
  ExpectNoUnpackFolder();
}

TEST_F(UpdaterProgram, BadCommandLinesEndWithStatusTwoAndDoNothing) {
  MakeZip(artifact_, ThreePrograms());
  const std::string a = artifact_, d = install_, r = install_ + "/tessaly-rillo";
  struct Case {
    std::vector<std::string> args;
    // 2 for a command line that cannot be used, 0 when help was asked for.
    int status;
    std::string errorText; // whole text, or a part of it when `exact` is false
    bool exact;
  };
  // An empty --artifact= counts as missing and gets the usage text. "12x" shows that a number with
  // trailing letters is refused, not cut to 12. The twenty nines exceed the largest signed 64-bit
  // value, 9223372036854775807, and get a message of their own.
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
    // The cases have no label, so a failure is traced by its whole command line.
    SCOPED_TRACE(testing::PrintToString(argv));
    auto run = RunProgram(argv, env());
    EXPECT_EQ(run.exitCode, c.status);
    if (c.exact) {
      EXPECT_EQ(run.err, c.errorText);
    } else {
      EXPECT_NE(run.err.find(c.errorText), std::string::npos) << run.err;
    }
    // A relaunched desktop program would leave its note as a fourth name here.
    ExpectInstallUnchanged();
    ExpectNoUnpackFolder();
  }
}

} // namespace

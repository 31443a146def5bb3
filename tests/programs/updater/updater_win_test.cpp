// Runs the Windows updater under Wine: it waits for a real parent process,
// swaps programs that are running by renaming them aside, removes the old
// files once nothing runs them, and puts everything back when a step fails.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <windows.h>
#include <zip.h>

namespace {

const std::string kUpdater = UPDATER_PATH;
const std::string kTestBuildUpdater = TEST_BUILD_UPDATER_PATH;
const std::string kDummy = DUMMY_PROGRAM_PATH;

std::wstring Wide(const std::string& utf8) {
  const int size = static_cast<int>(utf8.size());
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), size)));
  return wide;
}

// The updater needs nothing of the core, and neither do its tests: small
// file helpers of their own, through wide names.
std::string ReadText(const std::string& path) {
  std::ifstream in(std::filesystem::path(Wide(path)), std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  const std::filesystem::path file(Wide(path));
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.flush()) << "cannot write " << path;
}

bool PathExists(const std::string& path) {
  return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A fresh folder in %TEMP%, removed with what it holds.
class TempDir {
public:
  TempDir() {
    wchar_t base[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, base);
    std::filesystem::path folder(base);
    for (unsigned n = ::GetTickCount();; ++n) {
      path_ = folder / (L"updater-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(n));
      if (::CreateDirectoryW(path_.c_str(), nullptr)) {
        break;
      }
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& relative) const {
    const std::u8string utf8 = path_.generic_u8string();
    return std::string(utf8.begin(), utf8.end()) + "/" + relative;
  }

private:
  std::filesystem::path path_;
};

// A started program; ended (killed if need be) on destruction.
class Process {
public:
  explicit Process(const std::vector<std::string>& argv, const std::string& workDir = "") {
    std::wstring line;
    for (const auto& arg : argv) {
      line += L"\"" + Wide(arg) + L"\" ";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE write = nullptr;
    ::CreatePipe(&output_, &write, &inherit, 1 << 16); // more than the updater ever writes
    ::SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    startup.hStdOutput = write;
    startup.hStdError = write;
    const std::wstring dir = Wide(workDir);
    started_ = ::CreateProcessW(Wide(argv[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
                                CREATE_NO_WINDOW, nullptr, dir.empty() ? nullptr : dir.c_str(),
                                &startup, &info_) != 0;
    ::CloseHandle(write);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (started_) {
      ::TerminateProcess(info_.hProcess, 1);
      ::WaitForSingleObject(info_.hProcess, 10000);
      ::CloseHandle(info_.hProcess);
      ::CloseHandle(info_.hThread);
    }
    ::CloseHandle(output_);
  }
  bool started() const { return started_; }
  std::string pid() const { return std::to_string(info_.dwProcessId); }
  bool running() const { return ::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  // Waits for the end (a minute at most); returns the exit code, and all the
  // program wrote with its line ends as on Linux. The output is read once the
  // program has ended: a program it started may hold the pipe open longer.
  int finish(std::string& output) {
    if (::WaitForSingleObject(info_.hProcess, 60000) != WAIT_OBJECT_0) {
      output = "still running after a minute";
      return -1;
    }
    char buffer[4096];
    DWORD available = 0;
    DWORD n = 0;
    while (::PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ::ReadFile(output_, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      output.append(buffer, n);
    }
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    DWORD code = 0;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<int>(code);
  }

private:
  PROCESS_INFORMATION info_{};
  HANDLE output_ = nullptr;
  bool started_ = false;
};

void MakeZip(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& files) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr) << "zip_open " << code;
  for (const auto& [name, content] : files) {
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(z);
  }
  ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Wide(dir))) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class UpdaterWindows : public ::testing::Test {
protected:
  void SetUp() override {
    // A non-ASCII folder name: every file name must go through the wide API.
    std::filesystem::create_directories(Wide(install_));
    std::filesystem::copy_file(Wide(kDummy), Wide(install_ + "/tessaly-rillo.exe"));
    std::filesystem::copy_file(Wide(kDummy), Wide(install_ + "/tessaly-rillo-mcp.exe"));
    WriteText(install_ + "/tessaly-rillo-updater.exe", "old updater");
    oldMcp_ = ReadText(install_ + "/tessaly-rillo-mcp.exe");
  }

  int Run(const std::string& updater, const std::string& pid, std::string& output) {
    Process run({updater, "--artifact", artifact_, "--install-dir", install_, "--relaunch",
                 install_ + "/tessaly-rillo.exe", "--parent-pid", pid});
    EXPECT_TRUE(run.started());
    return run.finish(output);
  }

  // The desktop program wrote its note when it was started again.
  bool Relaunched() const {
    for (int i = 0; i < 100 && !PathExists(install_ + "/relaunched"); ++i) {
      ::Sleep(100);
    }
    return PathExists(install_ + "/relaunched");
  }

  TempDir temp_;
  std::string install_ = temp_ / "Programme/Tessaly Rillö";
  std::string artifact_ = temp_ / "pending.zip";
  std::string oldMcp_;
};

TEST_F(UpdaterWindows, SwapsRunningProgramsAfterTheParentEndsAndRemovesTheOldFilesLater) {
  MakeZip(artifact_,
          {{"tessaly-rillo-mcp.exe", "new mcp"}, {"tessaly-rillo-updater.exe", "new updater"}});
  // The agent server runs from the install folder, and so does the updater, which
  // replaces itself: neither file can be overwritten while its program runs.
  const std::string updater = install_ + "/tessaly-rillo-updater.exe";
  std::filesystem::copy_file(Wide(kUpdater), Wide(updater),
                             std::filesystem::copy_options::overwrite_existing);
  std::optional<Process> server;
  server.emplace(std::vector<std::string>{install_ + "/tessaly-rillo-mcp.exe", "60000"}, install_);
  Process parent({kDummy, "1500"});
  ASSERT_TRUE(server->started() && parent.started());

  std::string output;
  EXPECT_EQ(Run(updater, parent.pid(), output), 0) << output;
  EXPECT_EQ(output, "");
  EXPECT_FALSE(parent.running()) << "installed before the parent ended";
  EXPECT_TRUE(server->running());
  EXPECT_EQ(ReadText(install_ + "/tessaly-rillo-mcp.exe"), "new mcp");
  EXPECT_EQ(ReadText(updater), "new updater");
  ASSERT_TRUE(Relaunched());
  EXPECT_EQ(ReadText(install_ + "/relaunched").rfind("started in ", 0), 0u);

  // Once the old programs have ended, the next install removes what was left
  // of them: only the programs remain.
  server.reset();
  std::filesystem::remove(Wide(install_ + "/relaunched"));
  MakeZip(artifact_,
          {{"tessaly-rillo-mcp.exe", "newer mcp"}, {"tessaly-rillo-updater.exe", "newer updater"}});
  output.clear();
  EXPECT_EQ(Run(kUpdater, "0", output), 0) << output;
  ASSERT_TRUE(Relaunched());
  EXPECT_EQ(ReadText(install_ + "/tessaly-rillo-mcp.exe"), "newer mcp");
  EXPECT_EQ(Names(install_),
            (std::vector<std::string>{"relaunched", "tessaly-rillo-mcp.exe",
                                      "tessaly-rillo-updater.exe", "tessaly-rillo.exe"}));
}

// A bad archive or a failed step leaves every old program in place (the running
// one too) and nothing beside them; the desktop program is started again.
TEST_F(UpdaterWindows, FailuresPutTheOldProgramsBack) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string failStaging; // which staging the test build fails, or ""
    std::string errorStart;
    bool blocked = false; // a folder where the updater goes
  };
  const std::string updater = install_ + "/tessaly-rillo-updater.exe";
  const std::vector<Case> cases = {
      {"the second rename, after the running agent server was swapped",
       {{"tessaly-rillo-mcp.exe", "new mcp"}, {"tessaly-rillo-updater.exe", "new updater"}},
       "",
       "install failed: copy tessaly-rillo-updater.exe: rename " + updater + ": is a directory\n",
       true},
      {"the second program fails to stage",
       {{"tessaly-rillo-mcp.exe", "new mcp"}, {"tessaly-rillo-updater.exe", "new updater"}},
       "2",
       "install failed: copy tessaly-rillo-updater.exe: write " + install_ +
           "/tessaly-rillo-updater.exe.new-"},
      {"an entry outside the folder",
       {{"tessaly-rillo-mcp.exe", "new mcp"}, {"tessaly-rillo-updater.exe", "u"}, {"..\\x", "x"}},
       "",
       "install failed: invalid zip path: ..\\x\n"},
      {"an entry naming a stream of another file",
       {{"tessaly-rillo-mcp.exe", "new mcp"}, {"tessaly-rillo-updater.exe:evil", "u"}},
       "",
       "install failed: invalid zip path: tessaly-rillo-updater.exe:evil\n"},
      {"no updater",
       {{"tessaly-rillo-mcp.exe", "new mcp"}},
       "",
       "install failed: archive has no tessaly-rillo-updater.exe at its top level\n"},
  };
  Process server({install_ + "/tessaly-rillo-mcp.exe", "60000"}, install_);
  ASSERT_TRUE(server.started());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeZip(artifact_, c.files);
    if (c.blocked) {
      std::filesystem::remove(Wide(updater));
      WriteText(updater + "/keep", "kept");
    }
    ::SetEnvironmentVariableW(L"TESSALY_RILLO_UPDATER_TEST_FAIL_STAGING",
                              c.failStaging.empty() ? nullptr : Wide(c.failStaging).c_str());
    std::string output;
    EXPECT_EQ(Run(kTestBuildUpdater, "0", output), 1);
    EXPECT_EQ(output.rfind(c.errorStart, 0), 0u) << output;
    ASSERT_TRUE(Relaunched());
    std::filesystem::remove(Wide(install_ + "/relaunched"));
    EXPECT_TRUE(server.running());
    EXPECT_EQ(ReadText(install_ + "/tessaly-rillo-mcp.exe"), oldMcp_);
    if (c.blocked) {
      EXPECT_EQ(ReadText(updater + "/keep"), "kept");
      std::filesystem::remove_all(Wide(updater));
      WriteText(updater, "old updater");
    }
    EXPECT_EQ(ReadText(updater), "old updater");
    EXPECT_EQ(Names(install_),
              (std::vector<std::string>{"tessaly-rillo-mcp.exe", "tessaly-rillo-updater.exe",
                                        "tessaly-rillo.exe"}));
  }
  ::SetEnvironmentVariableW(L"TESSALY_RILLO_UPDATER_TEST_FAIL_STAGING", nullptr);
}

TEST_F(UpdaterWindows, ParentThatNeverEndsTimesOutAndNothingChanges) {
  MakeZip(artifact_, {{"tessaly-rillo-mcp.exe", "new mcp"}, {"tessaly-rillo-updater.exe", "u"}});
  Process parent({kDummy, "60000"});
  ASSERT_TRUE(parent.started());
  ::SetEnvironmentVariableW(L"TESSALY_RILLO_UPDATER_TEST_WAIT_MS", L"600");
  std::string output;
  EXPECT_EQ(Run(kTestBuildUpdater, parent.pid(), output), 1);
  ::SetEnvironmentVariableW(L"TESSALY_RILLO_UPDATER_TEST_WAIT_MS", nullptr);
  EXPECT_EQ(output, "wait for parent: timed out waiting for process " + parent.pid() + "\n");
  EXPECT_EQ(ReadText(install_ + "/tessaly-rillo-mcp.exe"), oldMcp_);
  EXPECT_FALSE(PathExists(install_ + "/relaunched"));
}

} // namespace

// tessaly-rillo-updater: waits for the desktop program to end, installs the
// three programs of a release archive over the installed ones, all or none, and
// starts the desktop program again, also after a failed install. Failures go to
// standard error and the exit status; a failed wait starts nothing, since the
// desktop program still runs.

#include "install.hpp"
#include "system.hpp"
#include "wait.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <string>
#include <vector>

namespace {

constexpr int kExitOK = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
  std::string artifact;
  std::string installDir;
  std::string relaunch;
  std::string parentPid;
};

enum OptionId { kArtifact = 1, kInstallDir, kRelaunch, kParentPid, kHelp };

void printOptions() {
  std::fputs("options (one or two leading dashes; --opt VALUE or --opt=VALUE):\n"
             "  --artifact PATH      path to downloaded update archive\n"
             "  --install-dir PATH   installation directory or .app bundle path\n"
             "  --relaunch PATH      path to relaunch after install\n"
             "  --parent-pid PID     PID of the app to wait for before installing\n",
             stderr);
}

enum class Parsed { Ok, Help, Bad };

Parsed parseOptions(int argc, char** argv, Options& out) {
  static const option kLong[] = {
      {"artifact", required_argument, nullptr, kArtifact},
      {"install-dir", required_argument, nullptr, kInstallDir},
      {"relaunch", required_argument, nullptr, kRelaunch},
      {"parent-pid", required_argument, nullptr, kParentPid},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  // "+": stop at the first word that is not an option instead of reordering.
  // getopt prints its own complaint about an unknown or incomplete option.
  int id = 0;
  while ((id = getopt_long_only(argc, argv, "+", kLong, nullptr)) != -1) {
    switch (id) {
    case kArtifact:
      out.artifact = optarg;
      break;
    case kInstallDir:
      out.installDir = optarg;
      break;
    case kRelaunch:
      out.relaunch = optarg;
      break;
    case kParentPid:
      out.parentPid = optarg;
      break;
    case kHelp:
      return Parsed::Help;
    default:
      return Parsed::Bad;
    }
  }
  return Parsed::Ok;
}

// A whole decimal number with an optional sign, or the reason it is not one.
rillo::Status parsePid(const std::string& text, long long& pid) {
  const std::string quoted = "parsing \"" + text + "\": ";
  std::size_t digits = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (digits == text.size() || text.find_first_not_of("0123456789", digits) != std::string::npos) {
    return rillo::Fail(quoted + "invalid syntax");
  }
  errno = 0;
  pid = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) {
    return rillo::Fail(quoted + "value out of range");
  }
  return {};
}

int run(int argc, char** argv) {
  Options options;
  switch (parseOptions(argc, argv, options)) {
  case Parsed::Help:
    printOptions();
    return kExitOK;
  case Parsed::Bad:
    printOptions();
    return kExitUsage;
  case Parsed::Ok:
    break;
  }
  if (options.artifact.empty() || options.installDir.empty() || options.relaunch.empty() ||
      options.parentPid.empty()) {
    std::fputs("usage: tessaly-rillo-updater --artifact PATH --install-dir PATH --relaunch PATH "
               "--parent-pid PID\n",
               stderr);
    return kExitUsage;
  }
  long long pid = 0;
  if (auto parsed = parsePid(options.parentPid, pid); !parsed) {
    std::fprintf(stderr, "invalid parent-pid: %s\n", parsed.error().what());
    return kExitUsage;
  }
  if (auto waited = rillo::updater::waitForProcessExit(pid, rillo::updater::parentWaitLimit());
      !waited) {
    std::fprintf(stderr, "wait for parent: %s\n", waited.error().what());
    return kExitFailed;
  }
  if (auto installed =
          rillo::updater::install(options.artifact, options.installDir, options.relaunch);
      !installed) {
    std::fprintf(stderr, "install failed: %s\n", installed.error().what());
    return kExitFailed;
  }
  return kExitOK;
}

} // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args = rillo::updater::commandLine(argc, argv);
    std::vector<char*> pointers;
    for (auto& arg : args) {
      pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    return run(static_cast<int>(args.size()), pointers.data());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "install failed: %s\n", e.what());
    return kExitFailed;
  }
}

/*
 * Starts child programs with posix_spawnp for tests and collects their results. Both ways of
 * starting share one spawn helper, which merges the environment and redirects the standard
 * streams. RunProgram blocks until the child exits and returns its output; StartProgram returns a
 * pid that the caller must later reap through WaitProgram or ProgramEnded.
 */
#include "run_program.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rillo::testing {

namespace {

// Inherited entries that an override names are dropped first, so such a name appears once; an
// empty override value gives "NAME=", not an unset variable.
std::vector<std::string> mergedEnvironment(const EnvOverrides& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (overrides.count(name) == 0) {
      out.push_back(entry);
    }
  }
  for (const auto& [name, value] : overrides) {
    out.push_back(name + "=" + value);
  }
  return out;
}

// The result borrows the strings' buffers, so `strings` must stay alive and unchanged while it is
// used. The final null ends the list, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) {
    out.push_back(s.data());
  }
  out.push_back(nullptr);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const EnvOverrides& env, const std::string& out,
            const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = mergedEnvironment(env);
  auto argp = pointers(args);
  auto envp = pointers(environment);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, hence strerror(rc) below rather than errno.
  int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "cannot start " << args[0] << ": " << std::strerror(rc);
  return rc == 0 ? pid : -1;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int exitStatus(int status) {
  // Exit code 3 gives 3; death by a signal gives -1, the same value WaitProgram returns when
  // waiting fails.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const EnvOverrides& env) {
  char outPattern[] = "/tmp/rillo-run-out-XXXXXX";
  char errPattern[] = "/tmp/rillo-run-err-XXXXXX";
  int outFd = ::mkstemp(outPattern);
  int errFd = ::mkstemp(errPattern);
  ::close(outFd);
  ::close(errFd);
  ProgramRun run;
  // Output goes to files, not pipes, so a child that prints a lot cannot block on a full pipe
  // during the wait.
  pid_t pid = spawn(argv, env, outPattern, errPattern);
  if (pid > 0) {
    run.exitCode = WaitProgram(pid);
  }
  run.out = slurp(outPattern);
  run.err = slurp(errPattern);
  ::unlink(outPattern);
  ::unlink(errPattern);
  return run;
}

pid_t StartProgram(const std::vector<std::string>& argv, const EnvOverrides& env) {
  return spawn(argv, env, "/dev/null", "/dev/null");
}

int WaitProgram(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal handler may interrupt the wait; only then is it retried.
    if (errno != EINTR) {
      return -1;
    }
  }
  return exitStatus(status);
}

bool ProgramEnded(pid_t pid) {
  int status = 0;
  // Doesn't block. True also means the child was reaped and its status discarded, so a later
  // WaitProgram cannot get its exit code.
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace rillo::testing

#pragma once
// Running the built programs from tests: start, wait, capture what they print.

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rillo::testing {

struct ProgramRun {
  int exitCode = -1; // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Variables set for a child on top of the test's own environment.
using EnvOverrides = std::map<std::string, std::string>;

// Runs `argv` (argv[0] is the program: a path, or a name looked up in PATH) to its end and returns
// its exit status and output. Standard input is /dev/null.
ProgramRun RunProgram(const std::vector<std::string>& argv, const EnvOverrides& env = {});

// Starts `argv` in the background with output discarded; returns its pid.
pid_t StartProgram(const std::vector<std::string>& argv, const EnvOverrides& env = {});

// Waits for a child started by StartProgram; returns its exit status or -1.
int WaitProgram(pid_t pid);

// True once the child has ended (reaping it), without blocking.
bool ProgramEnded(pid_t pid);

} // namespace rillo::testing

#pragma once
// Processes: our own id, and starting another program.

#include "errors/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rillo::platform {

// The id of the running process.
long long CurrentProcessID();

// Starts `path` with `args` (not counting the program name), inheriting our
// standard streams and environment, and does not wait for it. Fails with the
// system's reason when the program cannot be started.
Status StartProcess(const std::string& path, const std::vector<std::string>& args);

// How a program run to its end finished: its exit status (128 + the signal
// when a signal ended it) and what it wrote to standard output and error.
struct ProcessExit {
  int Status = 0;
  std::string Output;
};

// Runs `path` with `args`, standard input empty, and waits for it to end.
// Fails only when the program cannot be started or waited for.
Result<ProcessExit> RunProcess(const std::string& path, const std::vector<std::string>& args);

// A program's file name as this system spells it: "tessaly-rillo-mcp" on
// Linux, "tessaly-rillo-mcp.exe" on Windows. `name` may carry folders.
std::string ExecutableFileName(std::string_view name);

// The first executable file named `name` in the folders of `searchPath`
// (colon-separated, like $PATH); none when no folder holds one.
std::optional<std::string> FindProgram(std::string_view name, std::string_view searchPath);

} // namespace rillo::platform

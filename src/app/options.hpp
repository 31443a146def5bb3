#pragma once
// The desktop program's command line.

#include "errors/error.hpp"

#include <optional>
#include <string>
#include <vector>

namespace rillo::app {

struct Options {
  bool Help = false;
  bool Version = false;
  bool Debug = false;
  // Test settings: none has any effect unless given.
  std::optional<std::string> DataDir;
  bool Automation = false;
  std::optional<std::string> TestOpenFile;
  bool TestEvents = false;
};

// Reads the arguments after the program name. Accepts "--name value" and
// "--name=value". Fails on an unknown option, a missing or empty value, or a
// positional argument, with a message naming it.
Result<Options> ParseOptions(const std::vector<std::string>& args);

// The text that --help prints.
std::string Usage();

} // namespace rillo::app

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
  // Draft from the clipboard's text, in the running window or a new one; with
  // Target, for that target instead of the one on screen.
  bool DraftClipboard = false;
  std::optional<std::string> Target;
  // Started by the session bus for an action (`gapplication action`): no
  // window until an action asks for one.
  bool Service = false;
  // Test settings: none has any effect unless given.
  std::optional<std::string> DataDir;
  bool Automation = false;
  // Every --test-open-file given, in order: the several-file dialog answers
  // with all of them, the one-file dialog with the first.
  std::vector<std::string> TestOpenFiles;
  std::optional<std::string> TestSaveFile;
  bool TestEvents = false;
};

// Reads the arguments after the program name. Accepts "--name value" and
// "--name=value". Fails on an unknown option, a missing or empty value, or a
// positional argument, with a message naming it; --target needs
// --draft-clipboard and an id from the target table.
Result<Options> ParseOptions(const std::vector<std::string>& args);

// The text that --help prints.
std::string Usage();

} // namespace rillo::app

#pragma once
// The shell on WebKitGTK 4.1 and GTK 3.

#include "app/shell/shell.hpp"

#include <memory>
#include <optional>
#include <string>

namespace rillo::shell {

struct ShellOptions {
  std::string AppName;
  std::string AppVersion;
  // Print debug lines of the log too.
  bool DebugLog = false;
  // Let a WebDriver session (WebKitWebDriver) control the window.
  bool Automation = false;
  // Tests: the open dialog does not show and answers with this path when
  // something exists there, as closed without a choice when nothing does.
  std::optional<std::string> TestOpenFile;
};

std::unique_ptr<Shell> NewWebKitGtkShell(ShellOptions options);

} // namespace rillo::shell

#pragma once
// The shell on WebKitGTK 4.1 and GTK 3.

#include "app/shell/shell.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rillo::shell {

struct ShellOptions {
  std::string AppName;
  std::string AppVersion;
  // The application id: one running window per session. A second start hands
  // its request (show the window, or draft from the clipboard) to the running
  // one and its Run returns at once. The window's class and icon name too.
  std::string AppId;
  // This start asks for a draft from the clipboard, for this target (empty:
  // the one on screen).
  bool DraftClipboard = false;
  std::string DraftTarget;
  // Started by the session bus: the window opens for the first action.
  bool Service = false;
  // Receives the clipboard's text and the target of every such request, on
  // the UI thread; the window has been brought forward.
  std::function<void(std::string text, std::string target)> OnDraftClipboard;
  // Print debug lines of the log too, among them the start-up's timeline,
  // measured from this moment (when the process started).
  bool DebugLog = false;
  std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
  // Let a WebDriver session (WebKitWebDriver) control the window.
  bool Automation = false;
  // Tests: the open dialog does not show and answers with these paths (the
  // first alone when it takes one file), leaving out those where nothing
  // exists; with none left it answers as closed without a choice.
  std::vector<std::string> TestOpenFiles;
  // Tests: the save dialog does not show and answers with this path.
  std::optional<std::string> TestSaveFile;
  // Where the window's size, position and maximised state are kept across
  // starts (see window_state.hpp); empty: nowhere.
  std::string WindowStateFile;
};

// What a start with DraftClipboard says, and fails with, when it hands its
// request to the running window and the clipboard holds no text.
inline constexpr std::string_view kNoClipboardText = "The clipboard holds no text to draft from.";

std::unique_ptr<Shell> NewWebKitGtkShell(ShellOptions options);

} // namespace rillo::shell

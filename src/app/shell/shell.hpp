#pragma once
// The desktop shell as the program sees it: one window showing the embedded
// page, operations bound by name for the page, events to the page, the UI
// thread, file dialogs, a log and quit. The webkitgtk_*.cpp files implement it.

#include "errors/error.hpp"
#include "jsonio/jsonio.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace rillo::shell {

using jsonio::Json;

enum class LogLevel { Debug, Warning, Error };

struct FileFilter {
  std::string Name;
  std::string Patterns; // "*.md;*.markdown;*.txt"
};

struct OpenDialogOptions {
  std::string Title;
  std::vector<FileFilter> Filters;
};

struct SaveDialogOptions {
  std::string Title;
  std::vector<FileFilter> Filters; // the first one is chosen at first
  std::string SuggestedName;       // "drafts.md"
};

// What the start-up hook and the bound operations are given. Every member may
// be called from any thread.
class Context {
public:
  virtual ~Context() = default;

  // Sends one event with one payload to the page; the payload goes as data,
  // never as script text.
  virtual void Emit(std::string_view name, const Json& payload) = 0;
  // Runs `task` on the UI thread, later.
  virtual void Dispatch(std::function<void()> task) = 0;
  // Shows the single-file open dialog and waits for the user. The chosen path,
  // or no value when the dialog was closed without a choice. Not on the UI thread.
  virtual Result<std::optional<std::string>> OpenFile(const OpenDialogOptions& options) = 0;
  // The same for the save dialog, which asks before replacing a file.
  virtual Result<std::optional<std::string>> SaveFile(const SaveDialogOptions& options) = 0;
  // The open dialog letting the user choose several files; none when it was
  // closed without a choice. By default the single-file dialog.
  virtual Result<std::vector<std::string>> OpenFiles(const OpenDialogOptions& options) {
    auto one = OpenFile(options);
    if (!one) {
      return Fail(one.error());
    }
    return *one ? std::vector<std::string>{**one} : std::vector<std::string>{};
  }
  virtual void Log(LogLevel level, std::string_view message) = 0;
  // Starts moving the window with the pointer, from the primary-button press
  // that the page is handling; nothing when no such press is under way.
  virtual void BeginWindowDrag() = 0;
  // Closes the window; the shell's Run then returns.
  virtual void Quit() = 0;
};

// An operation the page calls by name: JSON arguments in, a JSON result or an
// error whose message the page receives as plain text. Runs on one of the
// shell's workers, which the shell joins before Run returns; `stop` is
// stopped when the window goes, so that a call waiting on the network ends.
using Operation = std::function<Result<Json>(const Json& args, std::stop_token stop)>;

struct WindowOptions {
  std::string Title;
  int Width = 0;
  int Height = 0;
  int MinWidth = 0;
  int MinHeight = 0;
  // 0-255 each.
  struct {
    int R = 0, G = 0, B = 0, A = 255;
  } Background;
};

class Shell : public Context {
public:
  // Makes `op` callable by the page as `name`. Before Run only.
  virtual void Bind(std::string name, Operation op) = 0;
  // Opens the window, starts `startup` on a worker beside the loading of the
  // page, and returns when the window is gone and every call has ended. Fails
  // when the window cannot be shown, or, once it is gone, with "start-up
  // failed: " and the failure of `startup` (an error or an exception).
  virtual Status Run(const WindowOptions& window, std::function<Status(Context&)> startup) = 0;
};

} // namespace rillo::shell

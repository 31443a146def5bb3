#pragma once
// The WebKitGTK shell's class, shared by the files that implement it by job:
// the application and its start (webkitgtk_shell.cpp), the window and its
// view (webkitgtk_window.cpp), the page and the bridge (webkitgtk_page.cpp),
// the file dialogs (webkitgtk_dialogs.cpp), window dragging
// (webkitgtk_drag.cpp) and what only tests use (webkitgtk_test_hooks.cpp);
// the environment set before GTK starts is in webkitgtk_env.cpp.

#include "app/shell/webkitgtk_shell.hpp"
#include "app/shell/window_state.hpp"
#include "workers/pool.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <webkit2/webkit2.h>

namespace rillo::shell {

template <class T> struct GObjectDeleter {
  void operator()(T* object) const {
    if (object != nullptr) {
      g_object_unref(object);
    }
  }
};

template <class T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

using DialogResult = Result<std::optional<std::string>>;

// The files chosen in one dialog; none when it was closed without a choice.
using ChosenFiles = Result<std::vector<std::string>>;

// The answer of one open dialog (webkitgtk_dialogs.cpp).
class DialogAnswer;

class WebKitGtkShell final : public Shell {
public:
  explicit WebKitGtkShell(ShellOptions options) : options_(std::move(options)) {}

  void Bind(std::string name, Operation op) override {
    operations_.insert_or_assign(std::move(name), std::move(op));
  }

  Status Run(const WindowOptions& window, std::function<Status(Context&)> startup) override;

  void Emit(std::string_view name, const Json& payload) override {
    Dispatch([this, event = std::string(name),
              text = jsonio::Write(payload, jsonio::Layout::Compact)] { sendEvent(event, text); });
  }

  void Dispatch(std::function<void()> task) override {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  DialogResult OpenFile(const OpenDialogOptions& options) override;
  DialogResult SaveFile(const SaveDialogOptions& options) override;
  Result<std::vector<std::string>> OpenFiles(const OpenDialogOptions& options) override;

  void Log(LogLevel level, std::string_view message) override {
    if (level == LogLevel::Debug && !options_.DebugLog) {
      return;
    }
    const char* label = level == LogLevel::Debug     ? "debug"
                        : level == LogLevel::Warning ? "warning"
                                                     : "error";
    std::lock_guard lock(logMu_);
    std::fprintf(stderr, "%s: %s: %.*s\n", options_.AppName.c_str(), label,
                 static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
  }

  void BeginWindowDrag() override;

  ~WebKitGtkShell() override {
    if (app_ != nullptr) {
      g_object_unref(app_);
    }
  }

  void Quit() override {
    Dispatch([this] {
      if (window_ != nullptr) {
        gtk_widget_destroy(window_);
      }
    });
  }

private:
  // A moment of the start-up, on the debug log's timeline.
  void mark(std::string_view stage) {
    if (!options_.DebugLog) {
      return;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - options_.Started)
                  .count();
    Log(LogLevel::Debug,
        "timeline: " + std::string(stage) + " after " + std::to_string(ms) + " ms");
  }
  void addActions();
  void activate();
  void draftClipboard(std::string target);
  Status createWindow(const WindowOptions& options);
  WebKitWebContext* createContext();
  WebKitUserContentManager* createContentManager();
  void sendEvent(const std::string& name, const std::string& payload);
  void call(JSCValue* message, WebKitScriptMessageReply* reply);
  void runStartup(const std::function<Status(Context&)>& startup);
  // Asks the user on a worker's behalf: the dialog runs on the UI thread and
  // the worker waits for its answer.
  ChosenFiles askFile(const SaveDialogOptions& options, GtkFileChooserAction action,
                      bool several = false);
  // The --test-open-file answer: the first `most` of those paths that exist.
  std::vector<std::string> testOpenFiles(const OpenDialogOptions& options, std::size_t most);
  void showDialog(const SaveDialogOptions& options, GtkFileChooserAction action, bool several,
                  std::shared_ptr<DialogAnswer> answer);
  void closeDialogs();
  void serve(WebKitURISchemeRequest* request);
  // Sizes and places the new window: the remembered geometry, or the designed
  // size, fitted to the screen's work area.
  void placeWindow(const WindowOptions& options);
  // Notes the window's geometry as the user changes it; saved when it closes.
  void noteGeometry();
  void saveGeometry();

  static gboolean onMessage(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self);
  static gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer self);

  ShellOptions options_;
  std::map<std::string, Operation, std::less<>> operations_;
  std::mutex logMu_;
  // Made by Run once the window is up; stopped and joined before Run returns.
  std::unique_ptr<workers::Pool> pool_;

  std::mutex startupMu_;
  std::optional<Error> startupError_;

  // Dialogs waiting for an answer; once the window is gone, none can be opened.
  std::mutex dialogsMu_;
  std::vector<std::shared_ptr<DialogAnswer>> dialogs_;
  bool windowGone_ = false;

  // UI thread only.
  GtkApplication* app_ = nullptr;
  const WindowOptions* windowOptions_ = nullptr;
  std::function<Status(Context&)> startup_;
  std::optional<Error> runError_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The last size and position while not maximised, and the maximised state.
  std::optional<WindowGeometry> geometry_;
  struct {
    bool valid = false;
    guint button = 0;
    gint x = 0, y = 0;
    guint32 time = 0;
  } press_;
};

} // namespace rillo::shell

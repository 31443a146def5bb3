#include "app/shell/webkitgtk_env.hpp"
#include "app/shell/webkitgtk_internal.hpp"

#include <climits>
#include <exception>
#include <filesystem>
#include <unistd.h>

namespace rillo::shell {

namespace {

// The page's calls run on a few workers; a page that asks for more at once
// than these and the queue hold is told to try again.
constexpr std::size_t kCallWorkers = 4;
constexpr std::size_t kCallsWaiting = 16;

// The application's actions, also for `gapplication action <id> <name>`: the
// first drafts for the target on screen, the second for the target named by
// its parameter.
constexpr const char* kDraftAction = "draft-clipboard";
constexpr const char* kDraftForTargetAction = "draft-clipboard-target";

// Text for a draft from the clipboard: anything but white space.
bool clipboardHoldsText() {
  GCharPtr text(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
  if (!text) {
    return false;
  }
  if (!g_utf8_validate(text.get(), -1, nullptr)) {
    return true; // the page decides what to make of it
  }
  for (const char* c = text.get(); *c != '\0'; c = g_utf8_next_char(c)) {
    if (!g_unichar_isspace(g_utf8_get_char(c))) {
      return true;
    }
  }
  return false;
}

// Makes icons installed beside the program (<prefix>/share/icons, or
// build/share/icons for a developer build) findable whatever the prefix.
void addIconsBesideProgram() {
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    return;
  }
  std::filesystem::path icons = std::filesystem::path(std::string(exe, static_cast<std::size_t>(n)))
                                    .parent_path()
                                    .parent_path() /
                                "share" / "icons";
  std::error_code error;
  if (std::filesystem::is_directory(icons, error)) {
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons.c_str());
  }
}

// The window's icon for X11 window managers and docks (_NET_WM_ICON) in the
// sizes they draw it at. Given the icon's name instead, GTK loads every size
// the theme has, up to 512 pixels, keeps them and sends them all to the X
// server: 1.4 MiB and a quarter of a second before the window first shows.
void setWindowIcon(const std::string& name) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  GList* icons = nullptr;
  for (int size : {48, 128}) {
    if (GdkPixbuf* icon = gtk_icon_theme_load_icon(theme, name.c_str(), size,
                                                   GTK_ICON_LOOKUP_FORCE_SIZE, nullptr)) {
      icons = g_list_append(icons, icon);
    }
  }
  if (icons == nullptr) {
    return; // not installed: the window manager shows its own
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

} // namespace

Status WebKitGtkShell::Run(const WindowOptions& window, std::function<Status(Context&)> startup) {
  // Before GTK starts: setenv is only safe while this is the only thread.
  skipGpuProbes();
  interpretScripts();
  if (!gtk_init_check(nullptr, nullptr)) {
    return Fail("cannot open the display (is DISPLAY set?)");
  }
  mark("display open");
  // The window's class names the desktop entry, so docks show its icon.
  gdk_set_program_class(options_.AppId.c_str());
  addIconsBesideProgram();
  setWindowIcon(options_.AppId);

  app_ = gtk_application_new(options_.AppId.c_str(),
                             options_.Service ? G_APPLICATION_IS_SERVICE : GApplicationFlags{});
  addActions();
  g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<WebKitGtkShell*>(self)->activate();
                   }),
                   this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    std::string message = error->message;
    g_error_free(error);
    return Fail("cannot register the application " + options_.AppId + ": " + message);
  }
  if (g_application_get_is_remote(G_APPLICATION(app_))) {
    // Another process shows the window: it gets this start's request (and
    // says so itself when the clipboard holds no text).
    const bool noText = options_.DraftClipboard && !clipboardHoldsText();
    if (!options_.DraftClipboard) {
      g_application_activate(G_APPLICATION(app_));
    } else if (options_.DraftTarget.empty()) {
      g_action_group_activate_action(G_ACTION_GROUP(app_), kDraftAction, nullptr);
    } else {
      g_action_group_activate_action(G_ACTION_GROUP(app_), kDraftForTargetAction,
                                     g_variant_new_string(options_.DraftTarget.c_str()));
    }
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    // Kept, not freed: GLib warns about a registered application freed
    // without g_application_run, and this process ends now.
    app_ = nullptr;
    if (noText) {
      return Fail(std::string(kNoClipboardText));
    }
    return {};
  }

  windowOptions_ = &window;
  startup_ = std::move(startup);
  if (options_.DraftClipboard) {
    draftClipboard(options_.DraftTarget);
  }
  g_application_run(G_APPLICATION(app_), 0, nullptr);
  // Calls still running give up their requests; those waiting still run, and
  // their answers go nowhere.
  closeDialogs();
  if (pool_) {
    pool_->Finish();
  }
  if (runError_) {
    return Fail(*runError_);
  }

  std::lock_guard lock(startupMu_);
  if (startupError_) {
    return Fail(Error::Prefix("start-up failed: ", *startupError_));
  }
  return {};
}

void WebKitGtkShell::addActions() {
  GSimpleAction* draft = g_simple_action_new(kDraftAction, nullptr);
  g_signal_connect(draft, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                     static_cast<WebKitGtkShell*>(self)->draftClipboard("");
                   }),
                   this);
  GSimpleAction* forTarget = g_simple_action_new(kDraftForTargetAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(
      forTarget, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* target, gpointer self) {
        static_cast<WebKitGtkShell*>(self)->draftClipboard(g_variant_get_string(target, nullptr));
      }),
      this);
  for (GSimpleAction* action : {draft, forTarget}) {
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
  }
}

// The first activation opens the window and starts the program; later ones
// (a second start) bring the window forward.
void WebKitGtkShell::activate() {
  if (window_ != nullptr) {
    gtk_window_present(GTK_WINDOW(window_));
    return;
  }
  if (pool_) {
    return; // the window was closed: the application is ending
  }
  if (auto ok = createWindow(*windowOptions_); !ok) {
    runError_ = ok.error();
    return;
  }
  pool_ = std::make_unique<workers::Pool>(kCallWorkers, kCallsWaiting);
  // The first job of an empty pool: refused only when no thread can be had.
  if (!pool_->Submit([this] { runStartup(startup_); })) {
    runError_ = Error("start-up failed: cannot start a thread");
    gtk_widget_destroy(window_);
  }
}

void WebKitGtkShell::draftClipboard(std::string target) {
  if (window_ != nullptr) {
    gtk_window_present(GTK_WINDOW(window_));
  } else if (options_.Service && !pool_) {
    // Started by the session bus for this action: the window opens now.
    activate();
  }
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        auto* request = static_cast<std::pair<WebKitGtkShell*, std::string>*>(data);
        if (request->first->options_.OnDraftClipboard) {
          request->first->options_.OnDraftClipboard(text != nullptr ? text : "",
                                                    std::move(request->second));
        }
        delete request;
      },
      new std::pair<WebKitGtkShell*, std::string>(this, std::move(target)));
}

void WebKitGtkShell::runStartup(const std::function<Status(Context&)>& startup) {
  Status status;
  try {
    status = startup(*this);
  } catch (const std::exception& e) {
    status = Fail(e.what());
  }
  if (!status) {
    Log(LogLevel::Error, "start-up failed: " + status.error().message());
    std::lock_guard lock(startupMu_);
    startupError_ = status.error();
  }
}

std::unique_ptr<Shell> NewWebKitGtkShell(ShellOptions options) {
  return std::make_unique<WebKitGtkShell>(std::move(options));
}

} // namespace rillo::shell

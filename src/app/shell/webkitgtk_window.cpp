/*
 * Builds the GTK window around one web view, keeps that view on the program's own page and carries
 * the window's geometry from one start to the next. createWindow places the window, connects the
 * signal handlers, then loads the page and shows the window. The handlers share geometry_:
 * placeWindow fills it, window events update it, and saveGeometry writes it and empties it when
 * the window closes. The static callbacks get the shell as their user data.
 */
#include "app/shell/assets.hpp"
#include "app/shell/webkitgtk_internal.hpp"

#include <algorithm>

namespace rillo::shell {

namespace {

// CSS takes alpha as a fraction: 255 becomes 1.000000 and 128 becomes 0.501961.
std::string cssAlpha(int alpha) {
  char buffer[G_ASCII_DTOSTR_BUF_SIZE];
  // Locale-independent: GTK's CSS parser wants a dot.
  return g_ascii_formatd(buffer, sizeof buffer, "%.6f", alpha / 255.0);
}

} // namespace

Status WebKitGtkShell::createWindow(const WindowOptions& options) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_application(GTK_WINDOW(window_), app_);
  gtk_window_set_title(GTK_WINDOW(window_), options.Title.c_str());
  GdkGeometry hints{};
  hints.min_width = options.MinWidth;
  hints.min_height = options.MinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // Runs before the window is shown, so the size and position apply from the start, and before the
  // handlers below, which need geometry_ to be filled.
  placeWindow(options);

  const auto& bg = options.Background;
  std::string css = "window { background-color: rgba(" + std::to_string(bg.R) + "," +
                    std::to_string(bg.G) + "," + std::to_string(bg.B) + "," + cssAlpha(bg.A) +
                    "); }";
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Moves and resizes both arrive here. FALSE lets GTK go on handling the event.
  g_signal_connect(window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<WebKitGtkShell*>(self)->noteGeometry();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(
      window_, "window-state-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
        auto* shell = static_cast<WebKitGtkShell*>(self);
        // geometry_ is empty once it has been saved; later state changes are then ignored.
        if (shell->geometry_) {
          shell->geometry_->Maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        }
        return FALSE;
      }),
      this);
  // A close request saves while the window still exists. FALSE then lets GTK destroy it, which
  // leads to the "destroy" handler below.
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<WebKitGtkShell*>(self)->saveGeometry();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<WebKitGtkShell*>(self);
                     // Covers a window destroyed without a close request; after "delete-event" has
                     // saved, this call does nothing.
                     shell->saveGeometry();
                     // GTK owns both widgets, so the pointers must not outlive them. noteGeometry
                     // relies on the null window_.
                     shell->window_ = nullptr;
                     shell->view_ = nullptr;
                     shell->closeDialogs();
                   }),
                   this);

  GObjectPtr<WebKitWebContext> context(createContext());
  GObjectPtr<WebKitUserContentManager> content(createContentManager());
  // The page is a few flat panels: drawing it without GPU compositing halves
  // the web process's memory and starts it sooner, and it looks the same.
  GObjectPtr<WebKitSettings> settings(WEBKIT_SETTINGS(webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-access-clipboard", TRUE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-page-cache", FALSE,
      "enable-write-console-messages-to-stdout", options_.DebugLog ? TRUE : FALSE,
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr)));
  // The context, the content manager and the automation flag can only be set at construction,
  // hence g_object_new with properties. The view takes its own references, so the local pointers
  // may release theirs on return.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                       "user-content-manager", content.get(), "settings",
                                       settings.get(), "is-controlled-by-automation",
                                       options_.Automation ? TRUE : FALSE, nullptr));
  // The same colour as the window's CSS, but GdkRGBA wants all four channels from 0 to 1.
  GdkRGBA rgba{bg.R / 255.0, bg.G / 255.0, bg.B / 255.0, bg.A / 255.0};
  webkit_web_view_set_background_color(view_, &rgba);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(onButtonPress), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  // Emitted when the page asks to be closed, as with window.close() in its script.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     static_cast<WebKitGtkShell*>(self)->Quit();
                   }),
                   this);

  // Connected before the load below, so the timeline does not miss its first events.
  if (options_.DebugLog) {
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_COMMITTED) {
                         static_cast<WebKitGtkShell*>(self)->mark("page committed");
                       } else if (event == WEBKIT_LOAD_FINISHED) {
                         static_cast<WebKitGtkShell*>(self)->mark("page loaded");
                       }
                     }),
                     this);
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, std::string(kPageStart).c_str());
  gtk_widget_show_all(window_);
  mark("window shown");
  return {};
}

// Works out where the window opens and stores the result in geometry_. A remembered geometry is
// used if there is one, else the designed size centred in the work area: 1000x700 in 1920x1080 at
// 0,0 gives X 460 and Y 190.
void WebKitGtkShell::placeWindow(const WindowOptions& options) {
  // With no monitor known, the area is the designed size itself, so a first start keeps that size.
  ScreenArea area{0, 0, options.Width, options.Height};
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display == nullptr ? nullptr : gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor; the first one serves then.
  if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor != nullptr) {
    GdkRectangle workarea{};
    gdk_monitor_get_workarea(monitor, &workarea);
    area = {workarea.x, workarea.y, workarea.width, workarea.height};
  }
  auto remembered = LoadWindowGeometry(options_.WindowStateFile);
  // Without a remembered place the window manager places the window.
  WindowGeometry wanted = remembered.value_or(WindowGeometry{
      area.X + std::max(0, (area.Width - options.Width) / 2),
      area.Y + std::max(0, (area.Height - options.Height) / 2), options.Width, options.Height});
  WindowGeometry fitted = FitToArea(wanted, area, options.MinWidth, options.MinHeight);
  // Set even for a window that is maximised below: it is the size to return to afterwards.
  gtk_window_set_default_size(GTK_WINDOW(window_), fitted.Width, fitted.Height);
  // The centred position of a first start is only noted in geometry_, not applied.
  if (remembered) {
    gtk_window_move(GTK_WINDOW(window_), fitted.X, fitted.Y);
    if (remembered->Maximized) {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
  }
  // FitToArea passes Maximized through, so noteGeometry leaves the remembered size alone while the
  // window starts maximised.
  geometry_ = fitted;
}

// While the window is maximised its size is not read, so the file keeps the last size noted before
// that, along with the maximised flag.
void WebKitGtkShell::noteGeometry() {
  if (window_ == nullptr || !geometry_ || geometry_->Maximized) {
    return;
  }
  // GTK defines these values as the ones to hand back to gtk_window_set_default_size and
  // gtk_window_move, as placeWindow does.
  gtk_window_get_size(GTK_WINDOW(window_), &geometry_->Width, &geometry_->Height);
  gtk_window_get_position(GTK_WINDOW(window_), &geometry_->X, &geometry_->Y);
}

void WebKitGtkShell::saveGeometry() {
  if (!geometry_ || options_.WindowStateFile.empty()) {
    return;
  }
  // A failed write is only logged and must not stop the window from closing. geometry_ is emptied
  // either way, so the second call during one close does not try again.
  if (auto saved = SaveWindowGeometry(options_.WindowStateFile, *geometry_); !saved) {
    Log(LogLevel::Warning, "window size not kept: " + saved.error().message());
  }
  geometry_.reset(); // once per window
}

// FALSE leaves the decision to WebKit's default, TRUE says it was made here. Only navigations and
// new windows are judged; other decisions, such as those on responses, take the default.
gboolean WebKitGtkShell::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  // The cast holds only for the two types let through above.
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A new window is refused even for the program's own page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && IsPageURI(uri)) {
    return FALSE;
  }
  // The window shows the program's page and nothing else.
  static_cast<WebKitGtkShell*>(self)->Log(LogLevel::Warning,
                                          std::string("navigation blocked: ") + (uri ? uri : ""));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebKitGtkShell::onWebProcessTerminated(WebKitWebView* view,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
  // The program itself asked for this end, so the page is not started again.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    return;
  }
  // A blank window helps nobody: the page starts again in a new web process.
  static_cast<WebKitGtkShell*>(self)->Log(
      LogLevel::Error, reason == WEBKIT_WEB_PROCESS_CRASHED
                           ? "the page's web process crashed; reloading"
                           : "the page's web process ran out of memory; reloading");
  webkit_web_view_load_uri(view, std::string(kPageStart).c_str());
}

} // namespace rillo::shell

/*
 * Answers for the shell when a test drives it: the open dialog's files come from the options,
 * without a dialog, and a WebDriver session is given the window's existing web view. The session
 * callback is static and reaches the shell through its user data pointer.
 */
#include "app/shell/webkitgtk_internal.hpp"

#include <cstdio>
#include <sys/stat.h>

namespace rillo::shell {

// `most` must not exceed the number of TestOpenFiles, which are indexed directly.
std::vector<std::string> WebKitGtkShell::testOpenFiles(const OpenDialogOptions& options,
                                                       std::size_t most) {
  Log(LogLevel::Debug, "open dialog \"" + options.Title + "\" answered by --test-open-file");
  std::vector<std::string> chosen;
  for (std::size_t i = 0; i < most; ++i) {
    // A path where nothing exists stands for a file the user did not choose.
    struct stat info {};
    // lstat does not follow links, so a dangling symlink counts as existing.
    if (::lstat(options_.TestOpenFiles[i].c_str(), &info) == 0) {
      chosen.push_back(options_.TestOpenFiles[i]);
    }
  }
  return chosen;
}

void WebKitGtkShell::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                         gpointer self) {
  auto* shell = static_cast<WebKitGtkShell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->options_.AppName.c_str());
  // Parts that sscanf cannot read stay 0: "2.5" is reported as 2.5.0.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(shell->options_.AppVersion.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // view_ is read when the session asks, not when this handler is connected.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                     return static_cast<WebKitGtkShell*>(data)->view_;
                   }),
                   shell);
  shell->Log(LogLevel::Debug, "automation session started");
}

} // namespace rillo::shell

// tessaly-rillo: the desktop program. One window showing the embedded page.

#include "app/app.hpp"
#include "app/bindings.hpp"
#include "app/clipboard_draft.hpp"
#include "app/options.hpp"
#include "app/shell/webkitgtk_shell.hpp"
#include "app/shell/window_state.hpp"
#include "version/version.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

const auto kProcessStart = std::chrono::steady_clock::now();

constexpr const char* kProgram = "tessaly-rillo";
// The desktop entry, the metadata and the icon carry the same name.
constexpr const char* kAppId = "app.tessaly_rillo.TessalyRillo";

rillo::shell::WindowOptions windowOptions() {
  rillo::shell::WindowOptions window;
  window.Title = "Tessaly Rillo";
  // The designed size; smaller screens get a smaller window, down to the
  // minimum, and the page adapts.
  window.Width = 1250;
  window.Height = 820;
  window.MinWidth = 800;
  window.MinHeight = 600;
  window.Background = {18, 18, 20, 1};
  return window;
}

int run(const std::vector<std::string>& args) {
  auto options = rillo::app::ParseOptions(args);
  if (!options) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, options.error().what(), kProgram);
    return 2;
  }
  if (options->Help) {
    std::fputs(rillo::app::Usage().c_str(), stdout);
    return 0;
  }
  if (options->Version) {
    std::printf("%s %s\n", kProgram, std::string(rillo::version::Version).c_str());
    return 0;
  }

  // The shell outlives the App: the App's update tasks, which it joins when
  // it ends, talk to the page through the shell.
  rillo::app::ClipboardDrafts drafts;
  rillo::shell::Shell* events = nullptr;
  auto shell = rillo::shell::NewWebKitGtkShell(
      {.AppName = kProgram,
       .AppVersion = std::string(rillo::version::Version),
       .AppId = kAppId,
       .DraftClipboard = options->DraftClipboard,
       .DraftTarget = options->Target.value_or(""),
       .Service = options->Service,
       .OnDraftClipboard =
           [&drafts, &events](std::string text, std::string target) {
             events->Log(rillo::shell::LogLevel::Debug,
                         "draft from the clipboard asked for: " + std::to_string(text.size()) +
                             " bytes, target \"" + target + "\"");
             drafts.Put({.Text = std::move(text), .TargetID = std::move(target)});
             // The workspace takes the request now, or when it is next drawn.
             events->Emit("draft:clipboard", rillo::shell::Json::object());
           },
       .DebugLog = options->Debug,
       .Started = kProcessStart,
       .Automation = options->Automation,
       .TestOpenFiles = options->TestOpenFiles,
       .TestSaveFile = options->TestSaveFile,
       .WindowStateFile = rillo::shell::WindowStatePath()});
  events = shell.get();
  rillo::app::App app(options->DataDir);
  rillo::app::BindOperations(
      *shell, app, {.Start = kProcessStart, .TestEvents = options->TestEvents, .Drafts = &drafts});
  auto status =
      shell->Run(windowOptions(), [&app](rillo::shell::Context& ctx) { return app.Startup(ctx); });
  if (!status) {
    std::fprintf(stderr, "%s: %s\n", kProgram, status.error().what());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return 1;
  }
}

/*
 * Lets a worker thread ask the user for files while the dialog itself runs on the UI thread. The
 * public calls return a configured test answer or go through askFile, which lists a shared
 * DialogAnswer, dispatches showDialog and blocks. The dialog's response or closeDialogs fills that
 * answer, whichever comes first, and the worker wakes. The list and the window-gone flag are
 * guarded by dialogsMu_, while each answer has a lock of its own.
 */
#include "app/shell/webkitgtk_internal.hpp"

#include <condition_variable>

namespace rillo::shell {

// The answer of one open dialog, given once: by the dialog, or by the window
// closing first (a dialog whose window went away may never answer).
class DialogAnswer {
public:
  // A second answer is dropped, so the response handler and closeDialogs may both call this in
  // either order.
  void Give(ChosenFiles result) {
    {
      std::lock_guard lock(mu_);
      if (result_) {
        return;
      }
      result_ = std::move(result);
    }
    given_.notify_all();
  }

  ChosenFiles Wait() {
    std::unique_lock lock(mu_);
    // The predicate also covers an answer given before the wait began, which would otherwise be a
    // missed notification.
    given_.wait(lock, [this] { return result_.has_value(); });
    return *result_;
  }

private:
  std::mutex mu_;
  std::condition_variable given_;
  std::optional<ChosenFiles> result_;
};

namespace {

constexpr const char* kWindowClosed = "open dialog: the window is closed";

std::vector<std::string> splitPatterns(const std::string& patterns) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // `<=` lets the end position through once, which yields an empty piece that is skipped:
  // "*.md;;*.txt;" gives "*.md" and "*.txt", and an empty string gives nothing.
  while (start <= patterns.size()) {
    auto end = patterns.find(';', start);
    if (end == std::string::npos) {
      end = patterns.size();
    }
    std::string pattern = patterns.substr(start, end - start);
    if (!pattern.empty()) {
      out.push_back(std::move(pattern));
    }
    start = end + 1;
  }
  return out;
}

// The first chosen file, or none: what the single-file dialogs answer.
DialogResult firstChosen(ChosenFiles chosen) {
  if (!chosen) {
    return Fail(chosen.error());
  }
  if (chosen->empty()) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(chosen->front()));
}

// The local paths of every file chosen; a failure when one is not local.
ChosenFiles chosenFiles(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = names; it != nullptr; it = it->next) {
    paths.emplace_back(static_cast<const char*>(it->data));
  }
  // GTK hands over both the list and its strings; the paths were copied above.
  g_slist_free_full(names, g_free);
  // An empty list already means "closed without a choice", so an accepted dialog that yields no
  // path has to be a failure instead.
  if (paths.empty()) {
    return Fail("open dialog: the chosen file is not a local file");
  }
  return paths;
}

} // namespace

DialogResult WebKitGtkShell::OpenFile(const OpenDialogOptions& options) {
  if (!options_.TestOpenFiles.empty()) {
    auto chosen = testOpenFiles(options, 1);
    return chosen.empty() ? std::optional<std::string>() : std::optional<std::string>(chosen[0]);
  }
  return firstChosen(askFile({options.Title, options.Filters, ""}, GTK_FILE_CHOOSER_ACTION_OPEN));
}

Result<std::vector<std::string>> WebKitGtkShell::OpenFiles(const OpenDialogOptions& options) {
  if (!options_.TestOpenFiles.empty()) {
    return testOpenFiles(options, options_.TestOpenFiles.size());
  }
  return askFile({options.Title, options.Filters, ""}, GTK_FILE_CHOOSER_ACTION_OPEN, true);
}

DialogResult WebKitGtkShell::SaveFile(const SaveDialogOptions& options) {
  if (options_.TestSaveFile) {
    Log(LogLevel::Debug, "save dialog \"" + options.Title + "\" answered by --test-save-file");
    return std::optional<std::string>(*options_.TestSaveFile);
  }
  return firstChosen(askFile(options, GTK_FILE_CHOOSER_ACTION_SAVE));
}

ChosenFiles WebKitGtkShell::askFile(const SaveDialogOptions& options, GtkFileChooserAction action,
                                    bool several) {
  // The thread that owns the default main context is the one that would show the dialog; blocking
  // it in Wait would keep the dialog from ever appearing.
  if (g_main_context_is_owner(g_main_context_default())) {
    return Fail("open dialog: cannot wait for the dialog on the UI thread");
  }
  auto answer = std::make_shared<DialogAnswer>();
  {
    std::lock_guard lock(dialogsMu_);
    // The check and the push share one lock with closeDialogs. Either this call sees the flag, or
    // closeDialogs finds the answer in the list, so no worker is left waiting when the window
    // goes.
    if (windowGone_) {
      return Fail(kWindowClosed);
    }
    dialogs_.push_back(answer);
  }
  // Everything but `this` is captured by value, because closeDialogs can release the worker, and
  // end its `options`, before this task runs.
  Dispatch(
      [this, options, action, several, answer] { showDialog(options, action, several, answer); });
  ChosenFiles result = answer->Wait();
  std::lock_guard lock(dialogsMu_);
  std::erase(dialogs_, answer);
  return result;
}

// Run calls this before it finishes the pool: a worker still blocked in Wait could not be joined.
void WebKitGtkShell::closeDialogs() {
  std::vector<std::shared_ptr<DialogAnswer>> open;
  {
    std::lock_guard lock(dialogsMu_);
    windowGone_ = true;
    // A copy, since each askFile erases its own entry after waking. The answers are given outside
    // the lock, which those workers need for that.
    open = dialogs_;
  }
  for (auto& answer : open) {
    answer->Give(Fail(kWindowClosed));
  }
}

void WebKitGtkShell::showDialog(const SaveDialogOptions& options, GtkFileChooserAction action,
                                bool several, std::shared_ptr<DialogAnswer> answer) {
  // The window may have gone between the dispatch and this task; the worker still needs an answer.
  if (window_ == nullptr) {
    answer->Give(Fail(kWindowClosed));
    return;
  }
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.Title.c_str(), GTK_WINDOW(window_), action, saving ? "_Save" : "_Open", "_Cancel");
  if (saving) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!options.SuggestedName.empty()) {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), options.SuggestedName.c_str());
    }
  }
  for (const auto& filter : options.Filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.Name.c_str());
    for (const auto& pattern : splitPatterns(filter.Patterns)) {
      gtk_file_filter_add_pattern(f, pattern.c_str());
    }
    // The chooser takes over the new filter's floating reference, so there is no unref here.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), f);
  }
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), several ? TRUE : FALSE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        // `data` is a heap-held shared_ptr that keeps the answer alive even after the worker has
        // left. The closure's destroy function deletes it when the handler is disconnected or the
        // dialog is finalised.
        auto& given = **static_cast<std::shared_ptr<DialogAnswer>*>(data);
        if (response != GTK_RESPONSE_ACCEPT) {
          // Any response but accept counts as closing without a choice: an empty list, not an
          // error.
          given.Give(std::vector<std::string>());
        } else {
          given.Give(chosenFiles(GTK_FILE_CHOOSER(d)));
        }
        // Drops the reference from gtk_file_chooser_native_new, which is held until the user
        // responds because showing the dialog does not block.
        g_object_unref(d);
      }),
      new std::shared_ptr<DialogAnswer>(std::move(answer)),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DialogAnswer>*>(data); },
      GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace rillo::shell

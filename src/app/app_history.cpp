/*
 * Passes the page's history requests to the history store once start-up has ended. Reading and
 * clearing treat a missing store as an empty history, while the operations that change or export
 * single drafts get the store through one helper that turns its absence into an error. Export also
 * asks for the target file before it writes.
 */
#include "app/app.hpp"
#include "errors/try.hpp"

#include <climits>

namespace rillo::app {

namespace {

// Narrows the page's 64-bit limit without wrapping: 4294967297 becomes 0, where a bare cast would
// give 1. Zero and negative values within int pass through unchanged.
int rowLimit(std::int64_t limit) {
  // A limit beyond int is out of range like any other: the store's default.
  return limit < INT_MIN || limit > INT_MAX ? 0 : static_cast<int>(limit);
}

} // namespace

Result<std::vector<history::Entry>> App::ListHistory(std::int64_t limit) {
  // Start-up sets the store pointer, so it must not be read before this wait; an earlier look
  // could take a store still being built for a missing one.
  RILLO_TRY(waitStarted());
  if (!historyStore_) {
    return std::vector<history::Entry>{};
  }
  return historyStore_->List(rowLimit(limit));
}

Status App::ClearHistory() {
  RILLO_TRY(waitStarted());
  if (!historyStore_) {
    return {};
  }
  return historyStore_->Clear();
}

Result<std::vector<history::Match>> App::SearchHistory(const history::Filter& filter,
                                                       std::int64_t limit) {
  RILLO_TRY(waitStarted());
  if (!historyStore_) {
    return std::vector<history::Match>{};
  }
  return historyStore_->Search(filter, rowLimit(limit));
}

Result<std::vector<history::PersonaSeen>> App::ListHistoryPersonas() {
  RILLO_TRY(waitStarted());
  if (!historyStore_) {
    return std::vector<history::PersonaSeen>{};
  }
  return historyStore_->Personas();
}

Result<std::shared_ptr<history::Store>> App::historyWriter() {
  RILLO_TRY(waitStarted());
  if (!historyStore_) {
    return Fail("history is not available");
  }
  // The caller gets its own shared pointer, which keeps the store alive for the length of its
  // call.
  return historyStore_;
}

Result<history::Entry> App::DeleteHistoryDraft(const std::string& id) {
  auto store = RILLO_TRY(historyWriter());
  return store->Delete(id);
}

Status App::RestoreHistoryDraft(const history::Entry& entry) {
  auto store = RILLO_TRY(historyWriter());
  return store->Restore(entry);
}

Status App::KeepHistoryDraft(const std::string& id, bool keep) {
  auto store = RILLO_TRY(historyWriter());
  return store->SetKept(id, keep ? history::Keep::Yes : history::Keep::No);
}

Result<jsonio::Json> App::ExportHistory(const history::Filter& filter, const std::string& format) {
  if (format != "markdown" && format != "json") {
    return Fail("export: the format must be \"markdown\" or \"json\", not \"" + format + "\"",
                ErrorKind::InvalidArgument);
  }
  // Taken before the dialog opens, so nobody picks a file for an export that cannot happen; its
  // wait also makes ctx_ ready for use below.
  auto store = RILLO_TRY(historyWriter());
  const bool markdown = format == "markdown";
  shell::FileFilter md{"Markdown", "*.md"};
  shell::FileFilter json{"JSON", "*.json"};
  shell::SaveDialogOptions dialog;
  dialog.Title = "Export drafts";
  // The requested format comes first, but the other filter is only a choice of name: with
  // "markdown", picking drafts.json still writes Markdown.
  dialog.Filters = markdown ? std::vector{md, json} : std::vector{json, md};
  dialog.SuggestedName = markdown ? "drafts.md" : "drafts.json";
  auto chosen = RILLO_TRY(ctx_->SaveFile(dialog));
  if (!chosen) {
    return jsonio::Json(nullptr);
  }
  RILLO_TRY(store->Export(
      filter, markdown ? history::ExportFormat::Markdown : history::ExportFormat::JSON, *chosen));
  return jsonio::Json(*chosen);
}

} // namespace rillo::app

#pragma once
// The page's calls: each operation of App under its own name, with its
// arguments read from the JSON list the page sends and its result written as
// JSON. A wrong number or type of arguments fails with a message naming the
// operation and the argument.

#include "app/app.hpp"
#include "app/clipboard_draft.hpp"
#include "app/shell/shell.hpp"

#include <chrono>

namespace rillo::app {

struct BindOptions {
  // When the process started, for the first-paint figure.
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  // Also bind EmitTestEvent (tests).
  bool TestEvents = false;
  // Where drafts asked for from outside the window wait; with it, the page
  // takes them with TakeClipboardDraft (null when none waits).
  ClipboardDrafts* Drafts = nullptr;
};

void BindOperations(shell::Shell& shell, App& app, const BindOptions& options);

} // namespace rillo::app

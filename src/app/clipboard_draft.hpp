#pragma once
// A draft asked for from outside the window (the command line, the desktop
// entry's action, a key binding): the clipboard's text and the target, kept
// until the workspace takes it. A newer request replaces one not yet taken.

#include <mutex>
#include <optional>
#include <string>

namespace rillo::app {

struct ClipboardDraft {
  std::string Text;
  // Empty: the target on screen.
  std::string TargetID;
};

class ClipboardDrafts {
public:
  void Put(ClipboardDraft draft) {
    std::lock_guard lock(mu_);
    pending_ = std::move(draft);
  }

  std::optional<ClipboardDraft> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(pending_, std::nullopt);
  }

private:
  std::mutex mu_;
  std::optional<ClipboardDraft> pending_;
};

} // namespace rillo::app

#pragma once
// The workspace the user left behind: the input, the output, the draft that
// Reset goes back to and the choices it was made with, kept in workspace.json
// in the data folder so that a restart finds them again.

#include "errors/error.hpp"
#include "jsonio/jsonio.hpp"

#include <concepts>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

namespace rillo::workspace {

inline constexpr std::string_view kFileName = "workspace.json";
// The largest workspace.json written or read: far beyond any prompt or draft,
// small enough that a runaway page cannot fill the disk.
inline constexpr std::size_t kMaxBytes = 2 * 1024 * 1024;

struct State {
  std::string Input;
  std::string Output;
  std::string Draft; // the draft as it came back, which Reset restores
  std::string TargetID;
  std::string ToneID;
  std::string PersonaID;
  friend bool operator==(const State&, const State&) = default;
};

template <class Self, class Visit>
requires std::same_as<std::remove_const_t<Self>, State>
void VisitFields(Self& r, Visit&& visit) {
  using jsonio::Presence;
  visit("input", r.Input, Presence::Always);
  visit("output", r.Output, Presence::Always);
  visit("draft", r.Draft, Presence::Always);
  visit("targetId", r.TargetID, Presence::Always);
  visit("toneId", r.ToneID, Presence::Always);
  visit("personaId", r.PersonaID, Presence::Always);
}

class Store {
public:
  // Keeps the file in `dir`, which must exist before the first Save.
  explicit Store(const std::string& dir);

  // The saved workspace. A missing, unreadable, oversized or malformed file is
  // an empty workspace, never an error: losing a scratch pad must not stop the
  // program from starting.
  State Load() const;

  // Replaces the file in one step (mode 600: it holds what the user wrote).
  // Fails with kind TooLarge when the workspace would exceed kMaxBytes, and
  // with the system's reason when it cannot be written; the old file stays.
  Status Save(const State& state);

  const std::string& Path() const { return path_; }

private:
  std::string path_;
  mutable std::mutex mu_;
};

} // namespace rillo::workspace

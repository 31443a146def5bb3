#pragma once
// The window's size, position and maximised state, kept across starts in the
// user's state folder. Reading never fails: a missing or broken file means no
// remembered geometry, and the window opens at its designed size.

#include "errors/error.hpp"

#include <optional>
#include <string>

namespace rillo::shell {

struct WindowGeometry {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  bool Maximized = false;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// A rectangle of the screen (a monitor's work area).
struct ScreenArea {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
};

// $XDG_STATE_HOME/tessaly-rillo/window.json when XDG_STATE_HOME is absolute,
// else ~/.local/state/tessaly-rillo/window.json; empty when neither is known.
std::string WindowStatePath();

// The geometry saved at `path`, when the file holds a usable one.
std::optional<WindowGeometry> LoadWindowGeometry(const std::string& path);

// Writes the geometry through a temporary file and a rename (mode 600, the
// folder made 700 when missing).
Status SaveWindowGeometry(const std::string& path, const WindowGeometry& geometry);

// The geometry to open with inside `area`: at most the area's size and at
// least the minimum (or the area, when smaller), moved so the window lies
// inside the area.
WindowGeometry FitToArea(WindowGeometry wanted, const ScreenArea& area, int minWidth,
                         int minHeight);

} // namespace rillo::shell

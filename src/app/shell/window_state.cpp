/*
 * Finds, reads and writes the small JSON file that holds the window's geometry, and fits a
 * geometry to a screen. Loading accepts a file only when all four numbers are usable, so the
 * caller gets a complete geometry or none. It does not look at the screen: a loaded geometry has
 * to go through FitToArea before use.
 */
#include "app/shell/window_state.hpp"

#include "jsonio/jsonio.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

#include <algorithm>

namespace rillo::shell {

namespace {

constexpr const char* kFolder = "tessaly-rillo";
constexpr const char* kFile = "window.json";
// Sizes beyond any screen are a damaged file, not a wish.
constexpr int kLargest = 100000;

// The number is read 64 bits wide so that the range check comes before the narrowing to int:
// 100000 is kept, 100001 refused.
std::optional<int> intMember(const jsonio::Json& object, std::string_view key) {
  const jsonio::Json* value = jsonio::Find(object, key);
  if (value == nullptr || !value->is_number_integer()) {
    return std::nullopt;
  }
  const auto number = value->get<std::int64_t>();
  if (number < -kLargest || number > kLargest) {
    return std::nullopt;
  }
  return static_cast<int>(number);
}

} // namespace

std::string WindowStatePath() {
  std::string base;
  // A relative XDG_STATE_HOME is ignored like an unset one, and HOME decides.
  if (auto state = platform::Getenv("XDG_STATE_HOME"); state && platform::IsAbsolutePath(*state)) {
    base = *state;
  } else if (auto home = platform::Getenv("HOME"); home && !home->empty()) {
    base = platform::JoinPath(*home, ".local/state");
  } else {
    return "";
  }
  return platform::JoinPath(platform::JoinPath(base, kFolder), kFile);
}

std::optional<WindowGeometry> LoadWindowGeometry(const std::string& path) {
  if (path.empty()) {
    return std::nullopt;
  }
  auto text = platform::ReadFile(path);
  if (!text) {
    return std::nullopt;
  }
  auto json = jsonio::Parse(*text);
  if (!json || !json->is_object()) {
    return std::nullopt;
  }
  auto x = intMember(*json, "x");
  auto y = intMember(*json, "y");
  auto width = intMember(*json, "width");
  auto height = intMember(*json, "height");
  // x and y may be negative, as a monitor can lie left of or above the origin.
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) {
    return std::nullopt;
  }
  // A missing or non-boolean flag counts as false and does not discard the size.
  const jsonio::Json* maximized = jsonio::Find(*json, "maximized");
  return WindowGeometry{*x, *y, *width, *height,
                        maximized != nullptr && maximized->is_boolean() && maximized->get<bool>()};
}

Status SaveWindowGeometry(const std::string& path, const WindowGeometry& geometry) {
  if (path.empty()) {
    return Fail("the state folder is unknown (HOME is not set)");
  }
  if (auto made = platform::MakeDirs(platform::DirName(path), 0700); !made) {
    return made;
  }
  jsonio::Json json{{"x", geometry.X},
                    {"y", geometry.Y},
                    {"width", geometry.Width},
                    {"height", geometry.Height},
                    {"maximized", geometry.Maximized}};
  return platform::WriteFileAtomic(path, jsonio::Write(json) + "\n", 0600,
                                   platform::ModeRule::Always);
}

WindowGeometry FitToArea(WindowGeometry wanted, const ScreenArea& area, int minWidth,
                         int minHeight) {
  // In an area 1920 wide with a minimum of 800, a width of 3000 becomes 1920 and 500 becomes 800;
  // in an area 640 wide both become 640.
  wanted.Width = std::max(std::min(wanted.Width, area.Width), std::min(minWidth, area.Width));
  wanted.Height = std::max(std::min(wanted.Height, area.Height), std::min(minHeight, area.Height));
  // Uses the width fitted above: X 2000 with width 800 in an area 1920 wide at 0 becomes 1120.
  // max(0, ...) keeps the upper bound from falling below the lower, which std::clamp requires.
  wanted.X = std::clamp(wanted.X, area.X, area.X + std::max(0, area.Width - wanted.Width));
  wanted.Y = std::clamp(wanted.Y, area.Y, area.Y + std::max(0, area.Height - wanted.Height));
  return wanted;
}

} // namespace rillo::shell

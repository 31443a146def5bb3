/*
 * Checks where the window's geometry is stored, how it is saved and loaded, and how it is fitted
 * to a screen. Loading gives no geometry for a file it cannot use, so a damaged file reads the
 * same as a missing one. Fitting is plain arithmetic on a geometry, an area and a minimum size,
 * and needs no window.
 */
#include "app/shell/window_state.hpp"
#include "platform/fs.hpp"
#include "temp_dir.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace rillo::shell {
namespace {

TEST(WindowState, PathFollowsXDGStateHomeElseHome) {
  const char* state = std::getenv("XDG_STATE_HOME");
  // Copied, because the setenv calls below may invalidate the pointer that getenv returned. The
  // pointer itself is then used only to tell an unset variable from an empty one.
  const std::string saved = state != nullptr ? state : "";
  const char* home = std::getenv("HOME");
  const std::string savedHome = home != nullptr ? home : "";
  ::setenv("XDG_STATE_HOME", "/tmp/rillo-state", 1);
  EXPECT_EQ(WindowStatePath(), "/tmp/rillo-state/tessaly-rillo/window.json");
  ::setenv("XDG_STATE_HOME", "relative/state", 1); // not absolute: ignored
  ::setenv("HOME", "/home/ana", 1);
  EXPECT_EQ(WindowStatePath(), "/home/ana/.local/state/tessaly-rillo/window.json");
  if (state != nullptr) {
    ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
  if (home != nullptr) {
    ::setenv("HOME", savedHome.c_str(), 1);
  }
}

TEST(WindowState, SavedAtomicallyWithMode600AndReadBack) {
  testing::TempDir dir;
  // The test does not make the two inner folders, so saving has to create them, the last with mode
  // 0700.
  const std::string path = dir.path() + "/state/tessaly-rillo/window.json";
  WindowGeometry geometry{40, 30, 1100, 700, true};
  ASSERT_TRUE(SaveWindowGeometry(path, geometry));
  EXPECT_EQ(LoadWindowGeometry(path), geometry);
  EXPECT_EQ(testing::ModeOf(path), 0600u);
  EXPECT_EQ(testing::ModeOf(dir.path() + "/state/tessaly-rillo"), 0700u);
  auto names = platform::ListDir(dir.path() + "/state/tessaly-rillo");
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 1u) << "no temporary file is left";
}

TEST(WindowState, ABrokenFileIsNoGeometry) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/window.json";
  // Among these are a missing height, a width of zero or below, a number given as text, a
  // fraction, and a width too large for 32 bits.
  const char* broken[] = {
      "",
      "{",
      "[]",
      "null",
      R"({"x":1,"y":2,"width":800})",
      R"({"x":1,"y":2,"width":0,"height":600})",
      R"({"x":1,"y":2,"width":-5,"height":600})",
      R"({"x":1,"y":2,"width":"800","height":600})",
      R"({"x":1.5,"y":2,"width":800,"height":600})",
      R"({"x":1,"y":2,"width":99999999999,"height":600})",
      "\xff\xfe\x00garbage",
  };
  for (const char* text : broken) {
    testing::WriteText(path, text);
    EXPECT_EQ(LoadWindowGeometry(path), std::nullopt) << text;
  }
  EXPECT_EQ(LoadWindowGeometry(dir.path() + "/missing.json"), std::nullopt);
  EXPECT_EQ(LoadWindowGeometry(""), std::nullopt);
  // A folder in the file's place is no geometry either.
  ASSERT_TRUE(platform::MakeDirs(dir.path() + "/folder.json"));
  EXPECT_EQ(LoadWindowGeometry(dir.path() + "/folder.json"), std::nullopt);
  // A negative position is valid. A "maximized" of the wrong type is read as false and does not
  // spoil the rest.
  testing::WriteText(path, R"({"x":-20,"y":10,"width":900,"height":650,"maximized":"yes"})");
  EXPECT_EQ(LoadWindowGeometry(path), (WindowGeometry{-20, 10, 900, 650, false}));
}

// The size is settled first: raised to the minimum, then cut to the area, so a 640x480 screen wins
// over the 800x600 minimum. The position then moves just enough to keep the window inside: at a
// width of 1250 on 1366, x is at most 116, and at a height of 700 on 768, y is at most 68. The
// area's own origin counts too, as the second monitor's row shows.
TEST(WindowState, FittedToTheScreen) {
  const ScreenArea laptop{0, 0, 1366, 768};
  struct Row {
    const char* name;
    WindowGeometry wanted;
    ScreenArea area;
    WindowGeometry fitted;
  } rows[] = {
      {"fits as it is", {100, 50, 1250, 700, false}, laptop, {100, 50, 1250, 700, false}},
      {"larger than the screen", {0, 0, 2560, 1440, true}, laptop, {0, 0, 1366, 768, true}},
      {"hanging off the right and bottom",
       {1000, 600, 1250, 700, false},
       laptop,
       {116, 68, 1250, 700, false}},
      {"off to the left and top", {-300, -200, 900, 600, false}, laptop, {0, 0, 900, 600, false}},
      {"below the minimum", {10, 10, 300, 200, false}, laptop, {10, 10, 800, 600, false}},
      {"a screen smaller than the minimum",
       {0, 0, 1250, 820, false},
       {0, 0, 640, 480},
       {0, 0, 640, 480, false}},
      {"a second monitor's work area",
       {2000, 100, 1250, 820, false},
       {1920, 24, 1024, 576},
       {1920, 24, 1024, 576, false}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(FitToArea(row.wanted, row.area, 800, 600), row.fitted) << row.name;
  }
}

} // namespace
} // namespace rillo::shell

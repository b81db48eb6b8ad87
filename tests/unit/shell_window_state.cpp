/*
 * Checks that window states survive a write and a read, and that damaged files or entries are
 * dropped without an error. It also checks the corrections restorable makes before a window is
 * shown again.
 */
#include "shell/window_state.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace zentoria::shell;

TEST(WindowState, RoundTripAndBadEntries) {
  fs::path dir = fs::temp_directory_path() / ("zentoria-ws-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::path file = dir / ".window-state.json";
  EXPECT_TRUE(read_window_states(file).empty());  // absent

  WindowStates states;
  states["main"] = WindowState{1000, 700, 20, 30, false, true, true, false};
  // The folder does not exist yet, so writing has to create it.
  ASSERT_TRUE(write_window_states(file, states));
  auto back = read_window_states(file);
  ASSERT_EQ(back.count("main"), 1u);
  EXPECT_EQ(back["main"].width, 1000);
  EXPECT_EQ(back["main"].y, 30);

  std::ofstream(file) << R"({"main":{"width":"wide","height":5},"other":{"width":800,"height":600,"x":1}})";
  // Entries are judged one by one: a width that is text drops "main" but leaves "other".
  back = read_window_states(file);
  EXPECT_EQ(back.count("main"), 0u);
  ASSERT_EQ(back.count("other"), 1u);
  EXPECT_FALSE(back["other"].x);  // a position needs both coordinates

  std::ofstream(file) << "{not json";
  EXPECT_TRUE(read_window_states(file).empty());
  fs::remove_all(dir);
}

TEST(WindowState, NeverHiddenNeverBelowMinimum) {
  WindowState hidden{500, 300, std::nullopt, std::nullopt, false, false, true, false};
  // Each side is raised to its minimum, 500 to 900 and 300 to 640; larger sizes stay.
  auto r = restorable(hidden, 900, 640);
  EXPECT_TRUE(r.visible);
  EXPECT_EQ(r.width, 900);
  EXPECT_EQ(r.height, 640);
  WindowState big{1300, 900};
  r = restorable(big, 900, 640);
  EXPECT_EQ(r.width, 1300);
  EXPECT_EQ(r.height, 900);
}

#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zentoria::shell {

// What the window-state service keeps per window: size, position, maximized, visible,
// decorations and full screen.
struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

using WindowStates = std::map<std::string, WindowState>;

// Reads ".window-state.json"; a missing or unreadable file, or a bad entry, gives nothing for it.
WindowStates read_window_states(const std::filesystem::path& file);
bool write_window_states(const std::filesystem::path& file, const WindowStates& states);

// The state to apply at start: never hidden, never smaller than the minimum size.
WindowState restorable(WindowState saved, int min_width, int min_height);

}  // namespace zentoria::shell

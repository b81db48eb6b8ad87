/*
 * Turns the map of window states into a JSON object keyed by window label, and back. Reading is
 * lenient: a bad entry is skipped and the others still load, while a bad flag falls back to its
 * default. restorable then adjusts a loaded state before it is applied to a window.
 */
#include "shell/window_state.h"

#include "base/json_file.h"

#include <algorithm>

namespace zentoria::shell {

namespace {

std::optional<int> int_member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<long long>();
  // The range is checked before the cast, so the value fits an int: 1000000 passes, 1000001 counts
  // as absent.
  if (v < -1000000 || v > 1000000) return std::nullopt;
  return static_cast<int>(v);
}

bool bool_member(const nlohmann::json& o, const char* key, bool fallback) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

WindowStates read_window_states(const std::filesystem::path& file) {
  WindowStates states;
  auto value = base::read_json_file(file);
  if (!value || !value->is_object()) return states;
  for (const auto& [label, o] : value->items()) {
    if (!o.is_object()) continue;
    auto w = int_member(o, "width");
    auto h = int_member(o, "height");
    // Without a positive size the whole entry is dropped, so the caller finds no state for that
    // label.
    if (!w || !h || *w <= 0 || *h <= 0) continue;
    WindowState s;
    s.width = *w;
    s.height = *h;
    s.x = int_member(o, "x");
    s.y = int_member(o, "y");
    // A position is kept whole or not at all: x 40 without y leaves both empty.
    if (!s.x || !s.y) s.x = s.y = std::nullopt;
    s.maximized = bool_member(o, "maximized", false);
    s.visible = bool_member(o, "visible", true);
    s.decorated = bool_member(o, "decorated", true);
    s.fullscreen = bool_member(o, "fullscreen", false);
    states[label] = s;
  }
  return states;
}

bool write_window_states(const std::filesystem::path& file, const WindowStates& states) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [label, s] : states) {
    nlohmann::json o = {{"width", s.width},         {"height", s.height},       {"maximized", s.maximized},
                        {"visible", s.visible},     {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
    if (s.x && s.y) {
      o["x"] = *s.x;
      o["y"] = *s.y;
    }
    out[label] = o;
  }
  std::error_code ec;
  // An error here is not reported on its own; if the folder is missing, the write below fails and
  // returns false.
  std::filesystem::create_directories(file.parent_path(), ec);
  return base::write_json_file_atomic(file, out).has_value();
}

// Each side is raised on its own: 300x900 with a minimum of 800x600 becomes 800x900.
WindowState restorable(WindowState saved, int min_width, int min_height) {
  saved.visible = true;
  saved.width = std::max(saved.width, min_width);
  saved.height = std::max(saved.height, min_height);
  return saved;
}

}  // namespace zentoria::shell

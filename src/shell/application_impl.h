#pragma once

// The main window's shell state, shared by the shell's own files (main thread unless noted).

#include "shell/application.h"
#include "shell/window_state.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace zentoria::shell {

struct Impl {
  ShellConfig config;
  ShellHandlers handlers;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool started = false;
  int exit_code = 0;
  std::filesystem::path state_file;
  WindowStates states;
  guint save_source = 0;
  std::mutex scope_mutex;
  std::set<std::string> allowed_files;
};


// Lives for the process once built: callbacks may still fire during teardown.
inline Impl* g_impl = nullptr;

// The main view shows the application's own page (main thread).
bool main_shows_page();

// A value's JSON text, invalid UTF-8 replaced.
inline std::string dump(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Records the window's place and size, and writes them a moment later (main thread).
void record_window_state();
// Writes the recorded states now, in place of a pending later write.
void save_states_now();
// Sizes and places the window as it was last left, within the monitors of today.
void apply_window_state(GtkWindow* window, const WindowConfig& config);
// The window's close, destroy, size, state and focus signals.
void connect_window_events(GtkWidget* window);
// The view asks to be closed (a WebDriver session ending): the program ends with it.
void connect_view_close(WebKitWebView* view);

}  // namespace zentoria::shell

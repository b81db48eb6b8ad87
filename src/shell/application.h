#pragma once

#include "shell/responder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::uint8_t background[4] = {0, 0, 0, 255};
  int icon_size = 0;
  std::vector<std::uint8_t> icon_rgba;
};

struct ShellConfig {
  std::string app_id;
  std::string automation_name;  // application name shown to a WebDriver session
  int version[3] = {0, 0, 0};
  WindowConfig main;
  std::string page;  // "index.html"
  std::string policy;
  std::filesystem::path state_dir;       // holds ".window-state.json"
  std::filesystem::path local_scope;     // local-file protocol: every file below it
  bool automation = false;               // started by WebKitWebDriver
};

struct ShellHandlers {
  // Once when the loop starts, as the page starts loading: before any command or page request.
  std::function<void()> setup;
  // A page call; false when the name is unknown (the shell then rejects it).
  std::function<bool(CommandCall&)> dispatch;
  // Another launch of the program handed over to this one.
  std::function<void()> second_instance;
  // The user asked to close a window; true keeps it open.
  std::function<bool(std::string_view label)> close_requested;
  // Closing the last window would end the program; true holds the exit.
  std::function<bool()> exit_requested;
  // The window gained the focus.
  std::function<void(std::string_view label)> focus_gained;
  // The window was resized or its scale factor changed.
  std::function<void(std::string_view label)> resized;
};

// Builds the application and runs its loop; answers the process exit status, or why the
// application could not be built.
std::expected<int, std::string> run_shell(const ShellConfig& config, ShellHandlers handlers);

// Emits an event to the main view's page (any thread).
void emit(std::string_view event, const nlohmann::json& payload);
// The same with the payload already written as JSON text, for payloads whose key order matters.
void emit_json_text(std::string_view event, std::string payload_json);

// Ends the loop with this exit status (any thread); never held.
void exit_app(int code);

// Shows, un-minimises and focuses the main window (any thread).
void focus_main();

// The main window's native GtkWindow, for the shell's own dialogs (main thread; null when gone).
void* main_native_window();

// The main view's native WebKitWebView (main thread; null when gone).
void* main_native_view();

// Hides the main window (any thread).
void hide_main();

// Main thread: whether a view with this label exists; whether the main window is shown
// (nullopt when there is no window to ask).
bool view_exists(std::string_view label);
std::optional<bool> main_window_visible();

// Reloads a view's page; runs a script in it (any thread; nothing when the view is gone).
void reload_view(std::string_view label);
void run_script(std::string_view label, std::string script);

// Media playback in a view's settings (main thread).
void set_media_enabled(std::string_view label, bool enabled);

// Calls `handler` with the reason name each time the view's web process ends (main thread).
void on_web_process_terminated(std::string_view label, std::function<void(const std::string& reason)> handler);

// Writes a square RGBA image scaled to `out_size` as a PNG file.
bool write_png_icon(const std::filesystem::path& file, const std::vector<std::uint8_t>& rgba, int size, int out_size);

// Adds one file to the local-file protocol's scope (any thread).
void allow_local_file(const std::filesystem::path& path);

// Whether `path` may be served by the local-file protocol.
bool local_file_allowed(const std::filesystem::path& path);

}  // namespace zentoria::shell

#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::shell {

// A rectangle in logical pixels of the main window's content area.
struct ChildRect {
  double x = 0, y = 0, width = 1, height = 1;
};

// What a child view does with one navigation.
struct ChildNavigation {
  enum class Kind { allow, deny, load };
  Kind kind = Kind::deny;
  std::string url;  // load: the address loaded instead
};

// The rules of a child view, asked on the main thread; each answers at once.
struct ChildViewHandlers {
  // `user_started`: a link click or a form sent by the user, not a redirect.
  std::function<ChildNavigation(const std::string& url, bool user_started)> navigation;
  // A link with a target or a script asked for a window; none is ever made.
  std::function<void(const std::string& url, bool user_started)> new_window;
  // A main-frame answer that must be saved rather than shown (besides attachments).
  std::function<bool(const std::string& url)> always_download;
  // Where a download of the view goes; nothing cancels it.
  std::function<std::optional<std::filesystem::path>(const std::string& url, const std::string& proposed)> destination;
  // Once per download, at its end; the path when the engine gave one.
  std::function<void(bool ok, const std::optional<std::filesystem::path>& path)> finished;
};

struct ChildViewConfig {
  std::string label;
  std::string url;
  std::string user_agent;
  std::uint8_t background[4] = {0, 0, 0, 255};
  ChildRect rect;
  // The view's own cookies and storage, apart from the main view's.
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  ChildViewHandlers handlers;
  // Test builds: a certificate (PEM file) accepted for these hosts.
  std::optional<std::filesystem::path> test_certificate;
  std::vector<std::string> test_certificate_hosts;
};

// Builds the view in a web context of its own (no command bridge, no page script, none of the
// application's schemes) and lays it over the main window. Main thread.
std::expected<void, std::string> create_child_view(const ChildViewConfig& config);

// Main thread; errors when the view is gone.
bool child_view_exists(std::string_view label);
std::expected<void, std::string> set_child_view_bounds(std::string_view label, const ChildRect& rect);
std::expected<void, std::string> navigate_child_view(std::string_view label, const std::string& url);
std::expected<void, std::string> show_child_view(std::string_view label);
std::expected<void, std::string> hide_child_view(std::string_view label);
std::expected<void, std::string> focus_child_view(std::string_view label);

// The native WebKitWebView of a child view, for the shell's own label lookups; null when none.
void* child_view_native(std::string_view label);

// Main thread: the main view keeps only `top` logical pixels of height on screen while a child
// view is shown (its page keeps the window's full height), and all of it otherwise.
void main_view_layout(bool shown, double top);

// The height given for `top`: rounded half away from zero, clamped to 32 bits (NaN is 0).
int layout_height(double top);

}  // namespace zentoria::shell

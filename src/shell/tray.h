#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::shell {

// The AppIndicator libraries, in the order they are tried.
inline constexpr std::string_view kIndicatorLibraries[] = {
    "libayatana-appindicator3.so.1",
    "libappindicator3.so.1",
    "libayatana-appindicator3.so",
    "libappindicator3.so",
};

// Opens a shared library by name; null when it does not load.
using LibraryLoader = std::function<void*(const std::string& name)>;

struct LoadedLibrary {
  std::string name;
  void* handle = nullptr;
};

// The first library of `names` that `load` opens, trying them in order and stopping there;
// nullopt when none loads.
std::optional<LoadedLibrary> probe_library(std::span<const std::string_view> names, const LibraryLoader& load);

// dlopen with lazy binding. The handle is never closed: the tray lives as long as the process.
void* open_library_lazy(const std::string& name);

// Whether a StatusNotifierWatcher owns its name on the session bus. Without one, no desktop
// shows the indicator, so the tray must not count as present. Main thread; blocks at most
// `timeout_ms`; any failure (no bus included) answers false.
bool status_notifier_host_present(int timeout_ms = 500);

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayConfig {
  std::string id;     // indicator identifier; also names the folder of the icon file
  std::string title;  // what hosts show as the icon's name
  std::vector<TrayMenuItem> items;
  int icon_size = 0;
  std::vector<std::uint8_t> icon_rgba;  // icon_size x icon_size RGBA; empty: no image
};

struct TrayCallbacks {
  // A menu item was chosen; receives its identifier.
  std::function<void(std::string_view id)> on_menu;
};

// Builds the menu and the indicator from the loaded AppIndicator library. Main thread, once per
// process; the error text says which part failed.
std::expected<void, std::string> build_tray(void* library, const TrayConfig& config, TrayCallbacks callbacks);

// Sets the text of the menu item `id` (main thread); false when there is no tray or no such item.
bool set_tray_label(std::string_view id, const std::string& text);

}  // namespace zentoria::shell

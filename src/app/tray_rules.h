#pragma once

#include "core/command.h"
#include "shell/tray.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::app {

inline constexpr std::string_view kTrayId = "zentoria";
inline constexpr std::string_view kTrayTitle = "Zentoria";
inline constexpr std::string_view kTrayOpenText = "Ouvrir Zentoria";
inline constexpr std::string_view kTrayQuitText = "Quitter Zentoria";
inline constexpr std::size_t kTrayLabelMax = 60;

// The tray's two menu items ("open", "quit"): the shell's live items, or a test's fake.
class TrayItems {
 public:
  virtual ~TrayItems() = default;
  // A failure to set the text is the implementation's to ignore.
  virtual void set_text(std::string_view id, const std::string& text) = 0;
};

// Access to TRAY_ITEMS under its lock; `items` is null while no tray exists.
struct LockedTrayItems {
  std::unique_lock<std::mutex> lock;
  TrayItems* items = nullptr;
};
LockedTrayItems tray_items();
// Replaces what TRAY_ITEMS holds (null empties it).
void store_tray_items(std::unique_ptr<TrayItems> items);

// The first `max` characters of `text` that are not control characters (U+0000-U+001F,
// U+007F-U+009F).
std::string clean_label(std::string_view text, std::size_t max);

// The `tray_labels` command: new texts for both items; answers null, with or without a tray.
core::Result tray_labels(const core::Args& args);

enum class TrayAction { none, focus_main, quit_app };

// What choosing a menu item does.
TrayAction tray_menu_action(std::string_view id);

// A pointer event on the icon itself.
struct TrayIconEvent {
  enum class Kind { click, double_click, move, enter, leave } kind = Kind::click;
  enum class Button { left, right, middle, other } button = Button::left;
  bool released = false;  // a click's up state
};
// What an icon event does. The AppIndicator protocol leaves clicks on the icon to the desktop,
// which delivers none to the application, so the menu is the way back to the window there.
TrayAction tray_icon_action(const TrayIconEvent& event);

// Runs an action on the main thread.
void run_tray_action(TrayAction action);

// What the tray build stands on, injectable for tests.
struct TrayBuildOps {
  std::vector<std::string_view> libraries;  // tried in this order
  shell::LibraryLoader load;
  std::function<bool()> host_present;
  // Builds the menu and icon from the loaded library; the items on success, else the error.
  std::function<std::expected<std::unique_ptr<TrayItems>, std::string>(void* library)> build;
};
// The shell's indicator with the two items and the window icon; `on_menu` gets each choice.
std::expected<std::unique_ptr<TrayItems>, std::string> build_shell_tray(
    void* library, std::function<void(std::string_view id)> on_menu);

// The real libraries, dlopen, the session bus and the shell's indicator, whose choices run
// tray_menu_action.
TrayBuildOps default_tray_ops();

// The set-up step's tray build: probes the libraries, checks for a notification host, builds
// the icon, stores the items in TRAY_ITEMS and turns TRAY_OK on; a console line on failure.
// Main thread.
void build_tray_icon(const TrayBuildOps& ops);
void build_tray_icon();

}  // namespace zentoria::app

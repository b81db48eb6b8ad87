#pragma once

#include "base/env.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zentoria::app {

// The per-user data directory: XDG_DATA_HOME when absolute, else HOME/.local/share.
std::optional<std::filesystem::path> user_data_home(const base::Env& env);

// The Exec value of the AppImage desktop entry, quoted; nullopt when the path holds a control
// character (the entry is then not written).
std::optional<std::string> desktop_exec_value(const std::string& appimage);

// The whole desktop entry written for an AppImage run.
std::string desktop_entry_text(const std::string& exec_value);

inline constexpr const char* kDesktopEntryMarker = "X-Zentoria-AppImage=1";

struct DesktopEntryPlan {
  bool write_icon = false;
  bool write_entry = false;  // and run update-desktop-database
};

// What the AppImage step does, given the existing entry text (nullopt: absent or unreadable)
// and whether the icon exists.
DesktopEntryPlan plan_desktop_entry(const std::optional<std::string>& existing, const std::string& text,
                                    bool icon_exists);

// The folders searched for GStreamer's appsink plugin, in order.
std::vector<std::filesystem::path> gst_plugin_folders(const base::Env& env);

// The first folder holding a regular file libgstapp.so (links followed).
bool appsink_present(const std::vector<std::filesystem::path>& folders);

}  // namespace zentoria::app

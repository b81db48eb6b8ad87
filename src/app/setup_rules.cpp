/*
 * Holds the decisions behind the startup steps, kept apart from the writing: where user data
 * lives, what the menu entry says, whether to write it, and where GStreamer plugins may be. The
 * escaped path from desktop_exec_value goes into desktop_entry_text, whose text plan_desktop_entry
 * compares with the file on disk. Only appsink_present looks at the disk itself.
 */
#include "app/setup_rules.h"

#include "base/text.h"

#include <sstream>

namespace zentoria::app {

namespace fs = std::filesystem;

std::optional<fs::path> user_data_home(const base::Env& env) {
  // The XDG base directory rules have relative paths ignored, so "data" here falls through to
  // HOME.
  if (auto xdg = env.get("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  if (auto home = env.get("HOME"); home && !home->empty()) return fs::path(*home) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::string> desktop_exec_value(const std::string& appimage) {
  const std::string path = base::lossy_utf8(appimage);
  std::string out;
  for (unsigned char c : path) {
    // A line break in the path would end the Exec line early, so a path with control characters
    // gets no entry at all.
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    // Inside the quotes the desktop-entry format also gives ` and $ a meaning, and % starts a field code.
    if (c == '\\' || c == '"' || c == '`' || c == '$') out += '\\';
    // Doubled so that it stands for itself: "/opt/50%.AppImage" becomes "/opt/50%%.AppImage".
    if (c == '%') out += '%';
    out += static_cast<char>(c);
  }
  return out;
}

// Expects a value already escaped by desktop_exec_value. Changing any wording here makes existing
// entries differ, so they are rewritten at the next start.
std::string desktop_entry_text(const std::string& exec_value) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zentoria\n"
         "GenericName=Clips vidéo\n"
         "Comment=Vos vidéos longues en clips courts\n"
         "Exec=\"" + exec_value + "\" %U\n"
         "Icon=zentoria\n"
         "Terminal=false\n"
         "Categories=AudioVideo;Video;\n"
         "StartupWMClass=zentoria-desktop\n"
         "X-Zentoria-AppImage=1\n";
}

DesktopEntryPlan plan_desktop_entry(const std::optional<std::string>& existing, const std::string& text,
                                    bool icon_exists) {
  // A file without the marker is taken as someone else's and left as it is.
  if (existing && existing->find(kDesktopEntryMarker) == std::string::npos) return {};
  DesktopEntryPlan plan;
  // The two flags are independent: an identical entry whose icon has gone gets only the icon back.
  plan.write_icon = !icon_exists;
  plan.write_entry = !existing || *existing != text;
  return plan;
}

std::vector<fs::path> gst_plugin_folders(const base::Env& env) {
  std::vector<fs::path> folders;
  auto add_list = [&](const std::string& list) {
    std::stringstream parts(list);
    std::string part;
    // Empty parts are skipped, so "/a::/b" gives two folders.
    while (std::getline(parts, part, ':'))
      if (!part.empty()) folders.emplace_back(part);
  };
  for (const char* name : {"GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH"})
    if (auto v = env.get(name)) add_list(*v);
  // The versioned name wins over the plain one, and either replaces the default folders below
  // instead of adding to them.
  if (auto v = env.get("GST_PLUGIN_SYSTEM_PATH_1_0")) {
    add_list(*v);
  } else if (auto w = env.get("GST_PLUGIN_SYSTEM_PATH")) {
    add_list(*w);
  } else {
    for (const char* lib : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib", "/usr/lib64",
                            "/usr/local/lib"})
      folders.push_back(fs::path(lib) / "gstreamer-1.0");
    if (auto data = user_data_home(env)) folders.push_back(*data / "gstreamer-1.0" / "plugins");
  }
  return folders;
}

bool appsink_present(const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    std::error_code ec;
    // The error code keeps a missing or unreadable folder from throwing; it counts as not found
    // and the search goes on.
    if (fs::is_regular_file(folder / "libgstapp.so", ec)) return true;
  }
  return false;
}

}  // namespace zentoria::app

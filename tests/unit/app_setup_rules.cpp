/*
 * Checks the decisions taken while the app sets itself up on a Linux desktop: the text of the
 * desktop entry, whether the entry and its icon need writing, and where GStreamer plugins are
 * looked for. Most cases pass in texts and variables and compare the returned plan or list. Only
 * the last test needs real files, since it asks whether a plugin exists on disk.
 */
#include "app/setup_rules.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace zentoria;
using namespace zentoria::app;

TEST(SetupRules, DesktopExecValue) {
  struct Case {
    std::string appimage;
    std::optional<std::string> exec;
  };
  // The value ends up between double quotes on the Exec line, so quotes, backslashes, backticks
  // and dollar signs get a backslash. Percent is doubled because a single one starts a field code
  // such as %U. A line break would end the entry's line, so there is no value at all, and an
  // invalid byte becomes U+FFFD.
  const Case cases[] = {
      {"/home/u/Zentoria.AppImage", "/home/u/Zentoria.AppImage"},
      {"/home/u/my \"best\" app", "/home/u/my \\\"best\\\" app"},
      {"/a\\b", "/a\\\\b"},
      {"/a`rm`$HOME", "/a\\`rm\\`\\$HOME"},
      {"/100%/app", "/100%%/app"},
      {"/a\nb", std::nullopt},
      {"/bad\xff", "/bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appimage);
    EXPECT_EQ(desktop_exec_value(c.appimage), c.exec);
  }
  EXPECT_EQ(desktop_entry_text("/x"),
            "[Desktop Entry]\nType=Application\nName=Zentoria\nGenericName=Clips vidéo\n"
            "Comment=Vos vidéos longues en clips courts\nExec=\"/x\" %U\nIcon=zentoria\nTerminal=false\n"
            "Categories=AudioVideo;Video;\nStartupWMClass=zentoria-desktop\nX-Zentoria-AppImage=1\n");
}

TEST(SetupRules, DesktopEntryPlan) {
  const std::string text = desktop_entry_text("/new");
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    bool icon_exists;
    bool icon, entry;
  };
  // A foreign entry is left alone, and its missing icon is not written either. In our own entry
  // the text and the icon are judged separately.
  const Case cases[] = {
      {"absent", std::nullopt, false, true, true},
      {"someone else's entry", "[Desktop Entry]\nName=Other\n", false, false, false},
      {"ours, same text", text, true, false, false},
      {"ours, moved", desktop_entry_text("/old"), true, false, true},
      {"ours, moved, icon gone", desktop_entry_text("/old"), false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = plan_desktop_entry(c.existing, text, c.icon_exists);
    EXPECT_EQ(plan.write_icon, c.icon);
    EXPECT_EQ(plan.write_entry, c.entry);
  }
}

TEST(SetupRules, GstreamerPluginFolders) {
  base::Env env;
  env.set("HOME", "/home/u");
  auto defaults = gst_plugin_folders(env);
  ASSERT_EQ(defaults.size(), 6u);
  EXPECT_EQ(defaults.front(), "/usr/lib/x86_64-linux-gnu/gstreamer-1.0");
  EXPECT_EQ(defaults.back(), "/home/u/.local/share/gstreamer-1.0/plugins");

  env.set("GST_PLUGIN_PATH_1_0", "/a::/b");
  env.set("GST_PLUGIN_PATH", "/c");
  env.set("GST_PLUGIN_SYSTEM_PATH", "/sys");
  // Both plugin path variables add folders, the empty part in "/a::/b" is skipped, and the system
  // path replaces the defaults.
  EXPECT_EQ(gst_plugin_folders(env), (std::vector<fs::path>{"/a", "/b", "/c", "/sys"}));
  // Set but empty is not the same as unset: it overrides "/sys" and does not bring the defaults
  // back.
  env.set("GST_PLUGIN_SYSTEM_PATH_1_0", "");
  EXPECT_EQ(gst_plugin_folders(env), (std::vector<fs::path>{"/a", "/b", "/c"}));

  base::Env empty;
  empty.set("GST_PLUGIN_SYSTEM_PATH_1_0", "");
  EXPECT_TRUE(gst_plugin_folders(empty).empty());
  EXPECT_FALSE(appsink_present(gst_plugin_folders(empty)));
}

TEST(SetupRules, AppsinkMustBeAFile) {
  fs::path root = fs::temp_directory_path() / ("zentoria-gst-" + std::to_string(::getpid()));
  // A folder with the library's name must not pass for the library, and the search must go on past
  // it.
  fs::create_directories(root / "dir/libgstapp.so");
  fs::create_directories(root / "file");
  std::ofstream(root / "file/libgstapp.so") << "elf";
  EXPECT_FALSE(appsink_present({root / "dir"}));
  EXPECT_TRUE(appsink_present({root / "missing", root / "dir", root / "file"}));
  fs::remove_all(root);
}

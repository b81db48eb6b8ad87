/*
 * Checks the rules for opening a web address through outside programs: which variables those
 * programs inherit, which commands are tried and in what order, how the address is quoted for the
 * desktop portal and hidden in error text, and which paths of the site may be opened. The tests
 * pass literal input and compare what comes back, so no launcher is started. They share no state
 * and can run in any order.
 */
#include "account/browser.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace zentoria;

namespace {

base::Env env_of(const std::vector<std::pair<std::string, std::string>>& vars) {
  base::Env env;
  for (const auto& [k, v] : vars) env.set(k, v);
  return env;
}

}  // namespace

// An AppImage runs from a mount folder named by APPDIR, and programs outside it must not pick up
// its libraries or data. The scrub therefore depends on APPDIR: when it is absent, one byte long
// or not valid text, the variables checked here come back unchanged.
TEST(LauncherEnv, AppImageScrub) {
  const std::string mount = "/tmp/.mount_ZentoAbc";
  struct Case {
    const char* name;
    // The map holds just the names a case is about; other variables in the result are not checked.
    std::vector<std::pair<std::string, std::string>> in;
    // nullopt: must be absent
    std::map<std::string, std::optional<std::string>> expect;
  };
  // In the ordering case, PATH "/home/u/bin::<mount>/usr/bin:/usr/bin:/bin" loses its empty entry
  // and the mount's entry, leaving "/home/u/bin:/usr/bin:/bin". A search path left with no entries
  // gets a fixed fallback instead of an empty value, but one that was absent stays absent.
  const Case cases[] = {
      {"no APPDIR: inherited exactly",
       {{"PATH", mount + "/usr/bin"}, {"LD_LIBRARY_PATH", mount + "/lib"}, {"PYTHONHOME", "/opt/py"}},
       {{"PATH", mount + "/usr/bin"}, {"LD_LIBRARY_PATH", mount + "/lib"}, {"PYTHONHOME", "/opt/py"}}},
      {"one-byte APPDIR: untouched",
       {{"APPDIR", "/"}, {"PATH", "/usr/bin"}, {"LD_LIBRARY_PATH", "/x"}},
       {{"APPDIR", "/"}, {"PATH", "/usr/bin"}, {"LD_LIBRARY_PATH", "/x"}}},
      {"APPDIR not valid text: untouched",
       {{"APPDIR", "/tmp/\xff\xfe"}, {"LD_PRELOAD", "/x.so"}},
       {{"APPDIR", "/tmp/\xff\xfe"}, {"LD_PRELOAD", "/x.so"}}},
      {"search paths only inside the mount: fallbacks",
       {{"APPDIR", mount},
        {"PATH", mount + "/usr/bin:" + mount + "/bin"},
        {"XDG_DATA_DIRS", mount + "/usr/share"},
        {"XDG_CONFIG_DIRS", ":" + mount + "/etc/xdg:"}},
       {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
        {"XDG_CONFIG_DIRS", "/etc/xdg"},
        {"APPDIR", std::nullopt}}},
      {"outside entries keep their order, empty ones go",
       {{"APPDIR", mount}, {"PATH", "/home/u/bin::" + mount + "/usr/bin:/usr/bin:/bin"}},
       {{"PATH", "/home/u/bin:/usr/bin:/bin"}, {"XDG_DATA_DIRS", std::nullopt}, {"XDG_CONFIG_DIRS", std::nullopt}}},
      {"listed variables go wherever they point, others under the mount too",
       {{"APPDIR", mount},
        {"APPIMAGE", "/home/u/Zentoria.AppImage"},
        {"PYTHONHOME", "/opt/python"},
        {"LD_LIBRARY_PATH", "/usr/lib"},
        {"GDK_BACKEND", "x11"},
        {"OWD", "/home/u"},
        {"ZENTORIA_PLUGINS", mount + "/plugins"},
        {"HOME", "/home/u"},
        {"DISPLAY", ":0"},
        {"OTHER", "/tmp/.mount_ZentoAbcOther"}},  // begins with the mount folder's text
       {{"APPIMAGE", std::nullopt},
        {"PYTHONHOME", std::nullopt},
        {"LD_LIBRARY_PATH", std::nullopt},
        {"GDK_BACKEND", std::nullopt},
        {"OWD", std::nullopt},
        {"ZENTORIA_PLUGINS", std::nullopt},
        {"OTHER", std::nullopt},
        {"HOME", "/home/u"},
        {"DISPLAY", ":0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Env out = account::launcher_env(env_of(c.in));
    for (const auto& [name, value] : c.expect) {
      SCOPED_TRACE(name);
      // Comparing optionals keeps an absent variable apart from one set to an empty string.
      EXPECT_EQ(out.get(name), value);
    }
  }
}

// The value "/elsewhere" lies outside the mount, so these variables can only go because of their
// names. KEEP has the same value and must survive, which shows that the value is not the reason.
TEST(LauncherEnv, EveryListedVariableIsRemoved) {
  const char* listed[] = {"LD_LIBRARY_PATH", "LD_PRELOAD", "GTK_PATH", "GTK_EXE_PREFIX", "GTK_DATA_PREFIX",
                          "GTK_IM_MODULE_FILE", "GTK_THEME", "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR",
                          "GDK_BACKEND", "GIO_MODULE_DIR", "GIO_EXTRA_MODULES", "GSETTINGS_SCHEMA_DIR",
                          "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SCANNER", "GI_TYPELIB_PATH",
                          "PYTHONHOME", "PYTHONPATH", "PERLLIB", "QT_PLUGIN_PATH", "WEBKIT_EXEC_PATH", "APPDIR",
                          "APPIMAGE", "ARGV0", "OWD"};
  base::Env in;
  // Without a usable APPDIR the scrub does nothing, so it has to be set for the list to apply.
  in.set("APPDIR", "/tmp/.mount_x");
  for (const char* name : listed)
    if (std::string(name) != "APPDIR") in.set(name, "/elsewhere");
  in.set("KEEP", "/elsewhere");
  base::Env out = account::launcher_env(in);
  for (const char* name : listed) EXPECT_FALSE(out.contains(name)) << name;
  EXPECT_EQ(out.get("KEEP"), "/elsewhere");
}

// The order of the launchers is part of the result. The first two receive the address untouched as
// an argument of its own. The portal call takes GVariant text, so the quote becomes %27 and the
// backslash %5C inside single quotes; the other two values are an empty string and an empty
// dictionary of options.
TEST(Launchers, ArgumentsAndPortalQuoting) {
  const std::string url = "https://zentoria.com/a'b\\c?d=1";
  auto launchers = account::launchers_for(url);
  ASSERT_EQ(launchers.size(), 3u);
  EXPECT_EQ(launchers[0].program, "xdg-open");
  EXPECT_EQ(launchers[0].args, std::vector<std::string>{url});
  EXPECT_EQ(launchers[1].program, "gio");
  EXPECT_EQ(launchers[1].args, (std::vector<std::string>{"open", url}));
  EXPECT_EQ(launchers[2].program, "gdbus");
  EXPECT_EQ(launchers[2].args,
            (std::vector<std::string>{"call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                                      "/org/freedesktop/portal/desktop", "--method",
                                      "org.freedesktop.portal.OpenURI.OpenURI", "''",
                                      "'https://zentoria.com/a%27b%5Cc?d=1'", "@a{sv} {}"}));
  // A backslash left as is would end the GVariant string early on "\'".
  EXPECT_EQ(account::gvariant_quote("x\\'"), "'x%5C%27'");
}

// The address can appear in two spellings, as given and as quoted for the portal. The apostrophe
// makes them differ ("abc'1" against "abc%271"), and both must be masked, while the quotes around
// the second stay.
TEST(Launchers, AddressMaskedInErrorText) {
  const std::string url = "https://zentoria.com/desktop/connexion?state=abc'1";
  const std::string text = "xdg-open: exit status 4 cannot open " + url +
                           " ; gdbus: exit status 1 bad 'https://zentoria.com/desktop/connexion?state=abc%271' ; "
                           "opener: no handler for " + url;
  EXPECT_EQ(account::mask_address(text, url),
            "xdg-open: exit status 4 cannot open <lien> ; gdbus: exit status 1 bad '<lien>' ; opener: no handler for <lien>");
}

// A path must begin with a single slash. "//evil.example" also begins with one, but a browser
// reads it as another host; a double slash further on, as in "/a//b", is harmless to that rule.
TEST(SiteBrowser, PathRule) {
  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"", false}, {"/", true}, {"/tableau", true}, {"/a//b", true}, {"tableau", false},
      {"//evil.example", false}, {"https://evil.example", false}, {"/?x=1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(account::site_path_allowed(c.path), c.allowed);
  }
}

// The real AppIndicator library on a private X server and session bus. A fake watcher is
// another bus connection that owns the watcher's name, as a desktop's host would.
#include "app/app_commands.h"
#include "core/config.h"
#include "app/dispatch.h"
#include "core/flags.h"
#include "app/tray_rules.h"
#include "base/child.h"
#include "shell/main_thread.h"
#include "shell/tray.h"

#include "child_line.h"
#include "gateway_standin.h"
#include "page_call.h"

#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zentoria;

namespace {

// The host check turns on who owns this bus name, so the tests make a host appear and vanish by
// requesting and releasing it.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

using test::start_and_read_line;

// Opens a private connection, not GLib's shared session one, so the watcher's name is owned by a
// different bus client from the code under test. The message-bus flag makes GDBus say Hello to the
// daemon, which must happen before any other call. The result is null on failure, and callers
// assert on it.
GDBusConnection* connect_peer(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Asks the bus for the name, or gives it back; the reply code of the bus.
guint32 bus_name_call(GDBusConnection* peer, const char* method, GVariant* args) {
  // A floating `args` is consumed by the call, so callers pass a fresh g_variant_new and never
  // free it. The expected type "(u)" turns a reply of another shape into a null reply.
  GVariant* reply = g_dbus_connection_call_sync(peer, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, args, G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // The bus never answers these two methods with 0: RequestName gives 1 for the new primary owner
  // and ReleaseName gives 1 for a name given up. A failed call therefore cannot pass for success.
  if (!reply) return 0;
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  return code;
}

class TrayIndicator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    // --nofork keeps the daemon as the direct child that teardown signals, and --print-address=1
    // puts its address on stdout, where the first line is read.
    bus_address = start_and_read_line(bus, "dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    // With -displayfd 1 the server picks a free display itself and prints the bare number, so "99"
    // becomes ":99" below and parallel runs do not collide.
    auto display = start_and_read_line(xserver, "Xvfb", {"-displayfd", "1", "-nolisten", "tcp"});
    // The environment must be complete before gtk_init_check, because GLib and GTK read these
    // variables once and keep what they found. The tray icon is later looked up under this same
    // runtime folder.
    setenv("XDG_RUNTIME_DIR", dir->path().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    if (bus_address) setenv("DBUS_SESSION_BUS_ADDRESS", bus_address->c_str(), 1);
    if (display) {
      setenv("DISPLAY", (":" + *display).c_str(), 1);
      // Unlike gtk_init, this returns false instead of ending the process when no display opens,
      // so the test can skip.
      gtk_ready = gtk_init_check(nullptr, nullptr);
    }
    shell::mark_main_thread();
  }
  static void TearDownTestSuite() {
    // Let the servers end cleanly so no lock file or socket is left behind.
    for (auto* slot : {&xserver, &bus})
      if (*slot) {
        (*slot)->kill(SIGTERM);
        (*slot)->wait();
        // Cleared only after wait() has reaped the child.
        slot->reset();
      }
    delete dir;
  }

  static inline test::TempDir* dir = nullptr;
  static inline std::optional<base::Child> bus;
  static inline std::optional<base::Child> xserver;
  static inline std::optional<std::string> bus_address;
  static inline bool gtk_ready = false;
};

// The items of every menu GTK holds, in order; the tray's menu is the only one here.
std::vector<GtkMenuItem*> menu_items() {
  std::vector<GtkMenuItem*> out;
  // GTK wraps each GtkMenu in a popup window of its own, so a menu that was never shown is still
  // reachable as a toplevel's child.
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (!child || !GTK_IS_MENU(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i; i = i->next)
      if (GTK_IS_MENU_ITEM(i->data)) out.push_back(GTK_MENU_ITEM(i->data));
    // Frees the list cells alone; the returned items still belong to their menu and are valid only
    // while it lives.
    g_list_free(items);
  }
  g_list_free(windows);
  return out;
}

std::vector<std::string> labels(const std::vector<GtkMenuItem*>& items) {
  std::vector<std::string> out;
  for (auto* item : items) out.emplace_back(gtk_menu_item_get_label(item));
  return out;
}

}  // namespace

TEST_F(TrayIndicator, HostCountsOnlyWhileTheWatcherNameIsOwned) {
  if (!bus_address) GTEST_SKIP() << "no dbus-daemon";
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> peer(connect_peer(*bus_address), g_object_unref);
  ASSERT_TRUE(peer);
  EXPECT_FALSE(shell::status_notifier_host_present());
  // Code 1 means the peer became primary owner, which also proves that nobody held the name on
  // this private bus.
  ASSERT_EQ(bus_name_call(peer.get(), "RequestName", g_variant_new("(su)", kWatcher, 0u)), 1u);
  EXPECT_TRUE(shell::status_notifier_host_present());
  ASSERT_EQ(bus_name_call(peer.get(), "ReleaseName", g_variant_new("(s)", kWatcher)), 1u);
  EXPECT_FALSE(shell::status_notifier_host_present());
}

TEST_F(TrayIndicator, BuildsMenuAndIconAndTakesTheInterfaceTexts) {
  if (!bus_address || !gtk_ready) GTEST_SKIP() << "no session bus or X server";
  auto ops = app::default_tray_ops();
  if (!shell::probe_library(ops.libraries, ops.load)) GTEST_SKIP() << "no AppIndicator library installed";
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> peer(connect_peer(*bus_address), g_object_unref);
  ASSERT_TRUE(peer);
  // Without an owner for this name the build would stop at the host check and never create the
  // menu.
  ASSERT_EQ(bus_name_call(peer.get(), "RequestName", g_variant_new("(su)", kWatcher, 0u)), 1u);

  // The real quit path would end this process, so choices are recorded instead.
  std::vector<std::string> chosen;
  ops.build = [&](void* library) {
    return app::build_shell_tray(library, [&](std::string_view id) { chosen.emplace_back(id); });
  };
  testing::internal::CaptureStderr();
  app::build_tray_icon(ops);
  std::string err = testing::internal::GetCapturedStderr();
  // Only the program's own prefix is searched for, since GTK or the indicator library may print
  // warnings of their own.
  EXPECT_EQ(err.find("[app]"), std::string::npos) << err;
  EXPECT_TRUE(core::TRAY_OK);
  ASSERT_NE(app::tray_items().items, nullptr);

  auto items = menu_items();
  EXPECT_EQ(labels(items), (std::vector<std::string>{"Ouvrir Zentoria", "Quitter Zentoria"}));
  ASSERT_EQ(items.size(), 2u);

  core::CommandBodies bodies;
  app::add_app_commands(bodies);
  app::install_command_bodies(std::move(bodies));
  // Texts are taken as given, outer spaces included, but a blank one such as " \t " leaves the
  // former label in place.
  auto answer = test::dispatch_at_once("tray_labels", {{"open", " Open Zentoria "}, {"quit", " \t "}});
  EXPECT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(labels(items), (std::vector<std::string>{" Open Zentoria ", "Quitter Zentoria"}));

  // Activation emits the signal synchronously, so both ids are recorded, in menu order, by the
  // time the loop ends.
  for (auto* item : items) gtk_menu_item_activate(item);
  EXPECT_EQ(chosen, (std::vector<std::string>{"open", "quit"}));

  // The indicator's image is the window icon, pixel for pixel.
  auto icon = dir->path() / "zentoria" / "zentoria-tray.png";
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon.c_str(), nullptr);
  ASSERT_NE(pixbuf, nullptr) << icon;
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  // A stride of 32 * 4 = 128 bytes means the rows carry no padding, so the pixels can be compared
  // as one block; these assertions must come before the copy below.
  ASSERT_EQ(gdk_pixbuf_get_rowstride(pixbuf), 32 * 4);
  auto want = core::window_icon_rgba();
  std::vector<std::uint8_t> got(gdk_pixbuf_get_pixels(pixbuf), gdk_pixbuf_get_pixels(pixbuf) + want.size());
  EXPECT_EQ(got, want);
  g_object_unref(pixbuf);
}

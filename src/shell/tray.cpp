/*
 * Shows a tray icon with a menu through an AppIndicator library found at run time. A caller gets
 * the library handle from probe_library and can ask status_notifier_host_present whether the
 * desktop has a tray; build_tray then resolves the functions, builds the menu, writes the icon to
 * disk and keeps the result in g_tray. From there a click passes the item's id to on_menu, and
 * set_tray_label renames an item. build_tray succeeds at most once, and both calls belong on the
 * main thread.
 */
#include "shell/tray.h"

#include "base/json_file.h"
#include "base/log.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cassert>
#include <filesystem>
#include <memory>
#include <utility>

namespace zentoria::shell {

namespace {

// The few calls of the AppIndicator C API used here. The library is optional at run time, so
// they are resolved from the loaded handle; the enums are plain C ints.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
using IndicatorNewWithPathFn = GObject* (*)(const gchar* id, const gchar* icon_name, int category,
                                            const gchar* icon_theme_path);
using IndicatorSetStatusFn = void (*)(GObject* self, int status);
using IndicatorSetMenuFn = void (*)(GObject* self, GtkMenu* menu);
using IndicatorSetTitleFn = void (*)(GObject* self, const gchar* title);

struct IndicatorApi {
  IndicatorNewWithPathFn new_with_path = nullptr;
  IndicatorSetStatusFn set_status = nullptr;
  IndicatorSetMenuFn set_menu = nullptr;
  IndicatorSetTitleFn set_title = nullptr;
};

// Adds an absent symbol to `missing` instead of stopping, so load_api can name them all in one
// message, separated by commas.
template <typename Fn>
void resolve(void* library, const char* name, Fn& out, std::string& missing) {
  out = reinterpret_cast<Fn>(dlsym(library, name));
  if (!out) missing += missing.empty() ? name : std::string(", ") + name;
}

// The pointers are good only while the library stays loaded, so the handle must stay open once the
// tray is built.
std::expected<IndicatorApi, std::string> load_api(void* library) {
  IndicatorApi api;
  std::string missing;
  resolve(library, "app_indicator_new_with_path", api.new_with_path, missing);
  resolve(library, "app_indicator_set_status", api.set_status, missing);
  resolve(library, "app_indicator_set_menu", api.set_menu, missing);
  resolve(library, "app_indicator_set_title", api.set_title, missing);
  if (!missing.empty()) return std::unexpected("AppIndicator library lacks " + missing);
  return api;
}

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

// Members are destroyed in reverse order, so when build_tray gives up half way the indicator goes
// before the menu, and the menu before its items.
struct Tray {
  TrayCallbacks callbacks;
  std::vector<std::pair<std::string, GPtr<GtkWidget>>> items;
  GPtr<GtkWidget> menu;
  GPtr<GObject> indicator;
};

// Never freed: the icon stays until the process ends, and tearing it down during static
// destruction would talk to a bus after GTK has gone.
Tray* g_tray = nullptr;

// `data` is the id string that build_tray made for this item. g_tray is null until build_tray has
// finished.
void on_item_activate_cb(GtkMenuItem*, gpointer data) {
  if (g_tray && g_tray->callbacks.on_menu) g_tray->callbacks.on_menu(*static_cast<std::string*>(data));
}

// GLib calls this when the connection is dropped, so the id lives as long as its handler.
void delete_id_cb(gpointer data, GClosure*) { delete static_cast<std::string*>(data); }

struct IconFile {
  std::string folder;
  std::string name;  // file name without ".png", as indicators look icons up by name
};

// Indicators take an icon by name or file, never pixels, so the icon is written once per run
// under the user's runtime folder.
std::expected<IconFile, std::string> write_icon(const TrayConfig& config) {
  const auto side = static_cast<std::size_t>(config.icon_size);
  // Four bytes a pixel: a side of 32 needs 32 * 32 * 4 = 4096 bytes. The pixbuf below reads that
  // many without knowing the buffer's length, so a mismatch must stop here.
  if (config.icon_size <= 0 || config.icon_rgba.size() != side * side * 4) return std::unexpected("bad icon size");
  const int n = config.icon_size;
  // Borrows the pixels of `config` without a copy or a free function. A row is n * 4 bytes, with
  // no padding.
  auto pixbuf = adopt(
      gdk_pixbuf_new_from_data(config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4, nullptr, nullptr));
  if (!pixbuf) return std::unexpected("icon pixbuf could not be made");
  gchar* raw_png = nullptr;
  gsize png_size = 0;
  GError* raw_error = nullptr;
  gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf.get(), &raw_png, &png_size, "png", &raw_error, nullptr);
  // Both results get an owner before the outcome is tested, so they are freed on either way out.
  GCharPtr png(raw_png);
  GErrorPtr error(raw_error);
  if (!saved) return std::unexpected(std::string("icon not encoded: ") + (error ? error->message : "unknown"));

  // An id of `demo` gives the file `demo/demo-tray.png` in the runtime folder. Modes 0700 and 0600
  // keep folder and file to the user.
  IconFile icon{(std::filesystem::path(g_get_user_runtime_dir()) / config.id).string(), config.id + "-tray"};
  if (g_mkdir_with_parents(icon.folder.c_str(), 0700) != 0)
    return std::unexpected("icon folder not made: " + icon.folder);
  auto written = base::write_file_atomic(std::filesystem::path(icon.folder) / (icon.name + ".png"),
                                         std::string_view(png.get(), png_size), 0600);
  if (!written) return std::unexpected(written.error());
  return icon;
}

}  // namespace

// Stops at the first name that loads, so the preferred one goes first. The handle is returned
// open.
std::optional<LoadedLibrary> probe_library(std::span<const std::string_view> names, const LibraryLoader& load) {
  for (std::string_view name : names) {
    std::string n(name);
    if (void* handle = load(n)) return LoadedLibrary{std::move(n), handle};
  }
  return std::nullopt;
}

// RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded later.
void* open_library_lazy(const std::string& name) { return dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL); }

// A failed connection, an error reply and a timeout all read as no host. The limit covers the
// NameHasOwner call and not the connection made before it, and the caller is blocked throughout.
bool status_notifier_host_present(int timeout_ms) {
  GError* raw_error = nullptr;
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr bus_error(raw_error);
  if (!bus) return false;
  // bus_error owns the earlier value, and GLib wants a null error on entry.
  raw_error = nullptr;
  std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      timeout_ms, nullptr, &raw_error));
  GErrorPtr call_error(raw_error);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

std::expected<void, std::string> build_tray(void* library, const TrayConfig& config, TrayCallbacks callbacks) {
  assert(on_main_thread());
  if (g_tray) return std::unexpected("tray already built");
  auto api = load_api(library);
  if (!api) return std::unexpected(api.error());

  // Held locally until the end: an early return frees the half-built tray and leaves g_tray null,
  // so build_tray may be tried again.
  auto tray = std::make_unique<Tray>();
  tray->callbacks = std::move(callbacks);
  for (const auto& entry : config.items) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    if (!item) return std::unexpected("menu item `" + entry.id + "` could not be built");
    // Owned here as well as by the menu, so set_tray_label can reach it for the whole run.
    g_object_ref_sink(item);
    // The handler gets its own copy of the id, so `config` need not outlive this call.
    g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate_cb), new std::string(entry.id),
                          delete_id_cb, GConnectFlags(0));
    tray->items.emplace_back(entry.id, adopt(item));
  }
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return std::unexpected("menu could not be built");
  g_object_ref_sink(menu);
  tray->menu = adopt(menu);
  for (auto& [id, item] : tray->items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), item.get());
  // The indicator exports only shown items.
  gtk_widget_show_all(menu);

  // Used when no pixels are given or the icon cannot be written: a bad image costs the picture,
  // not the tray.
  std::string icon_name = "application-x-executable";
  std::string icon_folder;
  if (!config.icon_rgba.empty()) {
    if (auto icon = write_icon(config)) {
      icon_name = icon->name;
      icon_folder = icon->folder;
    } else {
      base::console_line("icône de notification sans image : " + icon.error());
    }
  }
  tray->indicator = adopt(api->new_with_path(config.id.c_str(), icon_name.c_str(), kCategoryApplicationStatus,
                                             icon_folder.empty() ? nullptr : icon_folder.c_str()));
  if (!tray->indicator) return std::unexpected("indicator could not be built");
  api->set_title(tray->indicator.get(), config.title.c_str());
  api->set_menu(tray->indicator.get(), GTK_MENU(menu));
  // An indicator starts out passive, so it is activated last, once title and menu are in place.
  api->set_status(tray->indicator.get(), kStatusActive);
  g_tray = tray.release();
  return {};
}

// False means an unknown id or a tray not built yet.
bool set_tray_label(std::string_view id, const std::string& text) {
  assert(on_main_thread());
  if (!g_tray) return false;
  for (auto& [item_id, item] : g_tray->items) {
    if (item_id != id) continue;
    gtk_menu_item_set_label(GTK_MENU_ITEM(item.get()), text.c_str());
    return true;
  }
  return false;
}

}  // namespace zentoria::shell

/*
 * Keeps the main window's saved state in step with the real window and passes its GTK events on to
 * the handlers in g_impl. The signal callbacks copy the geometry into g_impl->states; a timer then
 * writes that map to disk, while the closing paths write it at once. apply_window_state goes the
 * other way and puts a stored state on a window. The callbacks receive no user data, so everything
 * they need comes from g_impl.
 */
#include "shell/application_impl.h"

namespace zentoria::shell {

namespace {

// An empty state_file turns saving off; the states are then kept in memory only.
void save_states() {
  if (!g_impl->state_file.empty()) write_window_states(g_impl->state_file, g_impl->states);
}

gboolean save_later_cb(gpointer) {
  // The source ends when this returns, so its id is cleared first. A stale id would stop
  // record_window_state from arming another timer.
  g_impl->save_source = 0;
  save_states();
  return G_SOURCE_REMOVE;
}

}  // namespace

void record_window_state() {
  if (!g_impl->window) return;
  WindowState& s = g_impl->states[g_impl->config.main.label];
  GtkWindow* w = GTK_WINDOW(g_impl->window);
  s.maximized = gtk_window_is_maximized(w);
  GdkWindow* gdk = gtk_widget_get_window(g_impl->window);
  s.fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  s.decorated = gtk_window_get_decorated(w);
  s.visible = gtk_widget_get_visible(g_impl->window);
  // Size and position come only from the normal state. A 1200x800 window maximized to 1920x1080
  // keeps 1200x800 here, so leaving the maximized state after a restart gives the old size back.
  if (!s.maximized && !s.fullscreen) {
    gtk_window_get_size(w, &s.width, &s.height);
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    s.x = x;
    s.y = y;
  }
  // One timer at a time: a drag raises many events, the first arms the timer and the later ones
  // only update the map. The write comes 500 ms after the first event, not after the last.
  if (g_impl->save_source == 0) g_impl->save_source = g_timeout_add(500, save_later_cb, nullptr);
}

// Drops the waiting timer first, so the same states are not written a second time.
void save_states_now() {
  if (g_impl->save_source) {
    g_source_remove(g_impl->save_source);
    g_impl->save_source = 0;
  }
  save_states();
}

namespace {

gboolean on_configure_cb(GtkWidget*, GdkEvent* event, gpointer) {
  static int last_width = 0, last_height = 0;
  record_window_state();
  const GdkEventConfigure& c = event->configure;
  // Moving the window also raises configure-event, so the last size is compared to report real
  // size changes only.
  if ((c.width != last_width || c.height != last_height) && g_impl->handlers.resized) {
    last_width = c.width;
    last_height = c.height;
    g_impl->handlers.resized(g_impl->config.main.label);
  }
  return FALSE;
}

// A new scale changes the pixel size even when the logical size stays the same, which
// on_configure_cb would not report.
void on_scale_factor_cb(GObject*, GParamSpec*, gpointer) {
  if (g_impl->handlers.resized) g_impl->handlers.resized(g_impl->config.main.label);
}

gboolean on_focus_in_cb(GtkWidget*, GdkEvent*, gpointer) {
  if (g_impl->handlers.focus_gained) g_impl->handlers.focus_gained(g_impl->config.main.label);
  return FALSE;
}

gboolean on_window_state_cb(GtkWidget*, GdkEventWindowState*, gpointer) {
  record_window_state();
  return FALSE;
}

// The right and bottom edges are excluded: a monitor at x 0 with width 1920 holds 1919 but not
// 1920.
bool point_on_monitor(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return true;
  }
  return false;
}

// TRUE keeps the window open. exit_requested is asked only when close_requested did not already
// stop the close. The state is recorded first, while the window still exists.
gboolean on_delete_cb(GtkWidget*, GdkEvent*, gpointer) {
  record_window_state();
  if (g_impl->handlers.close_requested && g_impl->handlers.close_requested(g_impl->config.main.label)) return TRUE;
  if (g_impl->handlers.exit_requested && g_impl->handlers.exit_requested()) return TRUE;
  save_states();
  return FALSE;
}

// gtk_widget_destroy raises no delete-event, so this path saves by itself and asks neither
// close_requested nor exit_requested.
void on_view_close_cb(WebKitWebView*, gpointer) {
  record_window_state();
  save_states();
  if (g_impl->window) gtk_widget_destroy(g_impl->window);
}

void on_destroy_cb(GtkWidget*, gpointer) {
  // Cleared so that a later record_window_state returns early instead of using a destroyed widget.
  g_impl->window = nullptr;
  g_impl->view = nullptr;
}

}  // namespace

void apply_window_state(GtkWindow* w, const WindowConfig& cfg) {
  WindowState s;
  s.width = cfg.width;
  s.height = cfg.height;
  // A stored state replaces the configured one as a whole, then restorable raises it to the
  // minimum size.
  if (auto it = g_impl->states.find(cfg.label); it != g_impl->states.end()) s = it->second;
  s = restorable(s, cfg.min_width, cfg.min_height);
  gtk_window_set_default_size(w, s.width, s.height);
  // The position is used only if the corner is still on a monitor; otherwise, as after a screen is
  // unplugged, placement is left to the window manager.
  if (s.x && s.y && point_on_monitor(*s.x, *s.y)) gtk_window_move(w, *s.x, *s.y);
  gtk_window_set_decorated(w, s.decorated);
  if (s.maximized) gtk_window_maximize(w);
  if (s.fullscreen) gtk_window_fullscreen(w);
}

void connect_window_events(GtkWidget* window) {
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_cb), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy_cb), nullptr);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_cb), nullptr);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state_cb), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in_cb), nullptr);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_factor_cb), nullptr);
}

void connect_view_close(WebKitWebView* view) { g_signal_connect(view, "close", G_CALLBACK(on_view_close_cb), nullptr); }

}  // namespace zentoria::shell

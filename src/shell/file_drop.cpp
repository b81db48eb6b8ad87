/*
 * Turns GTK's drag signals on the view into page events, with one shared drag state carried
 * between the handlers. The first motion asks for the URI list, and its arrival emits the enter
 * event; later motions then emit over events. A drop asks for the list again, and that second
 * arrival emits the drop event, finishes the drag and resets the state. A leave is held back by a
 * short timer, which a new motion or a drop cancels.
 */
#include "shell/file_drop.h"

#include "shell/application.h"
#include "shell/gobject_ptr.h"

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

namespace zentoria::shell {

namespace {

// Drags from other programs carrying files are reported to the page; drags that start inside
// the page go on to WebKit untouched.
struct FileDrag {
  bool active = false;
  // Tells the data handler which request is being answered: the one made on entering or the one
  // made by the drop.
  bool dropping = false;
  // Holds back over events until the enter event has gone out, so the page gets the paths first.
  bool have_paths = false;
  nlohmann::json paths = nlohmann::json::array();
  int x = 0, y = 0;
  // Zero when no leave is waiting.
  guint leave_source = 0;
};
FileDrag g_drag;

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool external_file_drag(GdkDragContext* context) {
  // GTK knows the source widget only when the drag began in this same application.
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

void emit_drag(const char* event) {
  emit(event, {{"paths", g_drag.paths}, {"position", {{"x", g_drag.x}, {"y", g_drag.y}}}});
}

gboolean drag_leave_later_cb(gpointer) {
  // Returning G_SOURCE_REMOVE destroys this timer, so its id is forgotten first and cannot be
  // removed a second time.
  g_drag.leave_source = 0;
  if (g_drag.active && !g_drag.dropping) {
    emit_drag("drag:leave");
    g_drag = FileDrag{};
  }
  return G_SOURCE_REMOVE;
}

// The pointer is over the window again (or still): a pending "leave" was only a pass-through.
void keep_drag_at(int x, int y) {
  if (g_drag.leave_source) {
    g_source_remove(g_drag.leave_source);
    g_drag.leave_source = 0;
  }
  g_drag.x = x;
  g_drag.y = y;
}

gboolean on_drag_motion_cb(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer) {
  if (!external_file_drag(context)) return FALSE;
  if (!g_drag.active) {
    g_drag = FileDrag{};
    g_drag.active = true;
    keep_drag_at(x, y);
    gtk_drag_get_data(widget, context, uri_list_atom(), time);  // "enter" once the paths arrive
  } else {
    keep_drag_at(x, y);
    if (g_drag.have_paths) emit_drag("drag:over");
  }
  // GTK expects a motion handler that returns TRUE to give a status itself; copy tells the source
  // that its files stay where they are.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave_cb(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (!g_drag.active || !external_file_drag(context)) return;
  // GTK sends a leave just before a drop: wait a moment to tell them apart.
  if (!g_drag.leave_source) g_drag.leave_source = g_timeout_add(50, drag_leave_later_cb, nullptr);
  // Stops the view's own default handler, which runs after this one, from handling a drag kept
  // from it until now.
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop_cb(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer) {
  if (!external_file_drag(context)) return FALSE;
  keep_drag_at(x, y);
  g_drag.active = true;
  // Must be set before the data is requested, or the answer would be taken for an enter and the
  // drag never finished.
  g_drag.dropping = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data_received_cb(GtkWidget* widget, GdkDragContext* context, int, int, GtkSelectionData* data, guint,
                              guint time, gpointer) {
  if (!g_drag.active || !external_file_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  nlohmann::json paths = nlohmann::json::array();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u)
      if (GCharPtr path{g_filename_from_uri(*u, nullptr, nullptr)}) paths.push_back(path.get());
    g_strfreev(uris);
  }
  g_drag.paths = paths;
  if (g_drag.dropping) {
    emit_drag("drag:drop");
    // The source is told of success only if at least one path was usable, and never to delete its
    // originals.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    g_drag = FileDrag{};
  } else if (!g_drag.have_paths) {
    g_drag.have_paths = true;
    emit_drag("drag:enter");
  }
}

}  // namespace

void connect_file_drops(void* view) {
  // Handlers connected this way run before the widget's default ones, so returning TRUE claims a
  // drag and FALSE lets it through.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion_cb), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave_cb), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop_cb), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received_cb), nullptr);
}

}  // namespace zentoria::shell

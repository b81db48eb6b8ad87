/*
 * Shows GTK's native open and save choosers without blocking: each picker builds a chooser, adds
 * its filter and passes a continuation to the shared run step, which returns as soon as the dialog
 * is shown. The response signal later runs that continuation, which turns the chosen files into
 * local paths and calls the caller's `done`. The dialog's reference is held from creation until a
 * task posted by the response handler drops it. Opening a path with the default application is
 * separate and reports its result directly.
 */
#include "shell/dialogs.h"

#include "shell/application.h"

#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"

#include <gtk/gtk.h>

#include <cassert>

namespace zentoria::shell {

namespace {

// The continuation of one dialog; freed with the signal connection, answered or not.
struct Pending {
  std::function<void(GtkFileChooser*, bool accepted)> finish;
  // Set on the first response, so that `finish` runs once and a single unref is posted.
  bool answered = false;
};

void add_filter(GtkFileChooser* chooser, const FileFilter& filter) {
  GtkFileFilter* f = gtk_file_filter_new();
  gtk_file_filter_set_name(f, filter.name.c_str());
  for (const auto& ext : filter.extensions) {
    gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
    // Native and portal dialogs match patterns case-sensitively; offer the capital form too.
    std::string upper;
    // Only ASCII a to z change, whatever the locale: "7z" also gives "*.7Z", while "PNG" comes out
    // equal to itself and adds no second pattern.
    for (char c : ext) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (upper != ext) gtk_file_filter_add_pattern(f, ("*." + upper).c_str());
  }
  gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
}

void on_response_cb(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  if (pending->answered) return;
  pending->answered = true;
  // Any response other than accept, such as cancelling or closing, reaches the continuation as
  // false, so the caller still gets an answer.
  pending->finish(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
  // Drops our reference after this handler returns; the connection's destroy-notify frees `pending`.
  post_later([dialog] { g_object_unref(dialog); });
}

void destroy_pending_cb(gpointer data, GClosure*) { delete static_cast<Pending*>(data); }

void run_dialog(GtkFileChooserNative* dialog, std::function<void(GtkFileChooser*, bool)> finish) {
  auto* pending = new Pending{std::move(finish)};
  // From here the signal connection owns `pending`: it must not be deleted by hand, and it stays
  // valid for as long as the handler can run.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response_cb), pending, destroy_pending_cb, GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::optional<std::string> local_path(GFile* file) {
  if (!file) return std::nullopt;
  GCharPtr path(g_file_get_path(file));
  // GIO gives no path for a file that has no local one, such as some remote locations.
  if (!path) return std::nullopt;
  return std::string(path.get());
}

// Dialogs stay above the application's window, modal to it.
GtkWindow* parent_window() {
  void* window = main_native_window();
  return window ? GTK_WINDOW(window) : nullptr;
}

}  // namespace

void pick_files(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) {
  assert(on_main_thread());
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent_window(), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  add_filter(chooser, options.filter);
  run_dialog(dialog, [done = std::move(done)](GtkFileChooser* chooser, bool accepted) {
    std::vector<std::string> paths;
    if (accepted) {
      // The caller owns both the list and the reference held by each file in it, hence the full
      // free after the loop.
      GSList* files = gtk_file_chooser_get_files(chooser);
      for (GSList* it = files; it; it = it->next) {
        if (auto path = local_path(G_FILE(it->data))) paths.push_back(std::move(*path));
      }
      g_slist_free_full(files, g_object_unref);
    }
    done(std::move(paths));
  });
}

void pick_save_path(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) {
  assert(on_main_thread());
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent_window(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, options.proposed_name.c_str());
  add_filter(chooser, options.filter);
  run_dialog(dialog, [done = std::move(done)](GtkFileChooser* chooser, bool accepted) {
    std::optional<std::string> path;
    if (accepted) {
      GPtr<GFile> file = adopt(gtk_file_chooser_get_file(chooser));
      // A null file gives no path, so `done` then receives the same empty value as on cancel.
      path = local_path(file.get());
    }
    done(std::move(path));
  });
}

std::expected<void, std::string> open_with_default_app(const std::string& path) {
  GPtr<GFile> file = adopt(g_file_new_for_path(path.c_str()));
  GCharPtr uri(g_file_get_uri(file.get()));
  // GIO fills this only on failure; the owner is built after the call because GIO needs a plain
  // `GError**` to write to.
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw)) return {};
  GErrorPtr error(raw);
  return std::unexpected(std::string(error && error->message ? error->message : "échec"));
}

}  // namespace zentoria::shell

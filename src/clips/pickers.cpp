/*
 * Registers command bodies that show file dialogs, copy an exported clip and open paths or
 * folders, each replying through its responder. The outside calls go through one shared
 * PickerServices, filled with the real functions on first use unless a replacement was set
 * earlier. Dialog results arrive in callbacks and slow work moves to a worker, so a reply can come
 * after the body has returned; the lambdas therefore hold their own copy of the responder and of
 * the values they need.
 */
#include "clips/pickers.h"

#include "account/browser.h"
#include "core/app_state.h"
#include "base/log.h"
#include "base/worker_pool.h"
#include "clips/export.h"

#include <mutex>

namespace zentoria::clips {

using core::Args;
using nlohmann::json;

namespace {

// Held only while g_services is set or copied, not while a service runs, so a slow dialog or
// launcher cannot block another command here.
std::mutex g_mutex;
std::optional<PickerServices> g_services;

constexpr const char* kOutside = "chemin hors des dossiers de Zentoria";

// An empty list gives null rather than an error, and only the first path counts.
json text_or_null(const std::vector<std::string>& paths) {
  if (paths.empty()) return nullptr;
  return path_text(paths.front());
}

}  // namespace

PickerServices PickerServices::current() {
  PickerServices s;
  s.pick_files = shell::pick_files;
  s.pick_save_path = shell::pick_save_path;
  s.open_path = shell::open_with_default_app;
  // Drops the launcher's error text: downloads_open needs only success or failure, since it falls
  // back to open_path and reports that error instead.
  s.launch_url = [](std::string_view url) { return account::launch_url(url).has_value(); };
  s.env = [] { return base::Env::current(); };
  return s;
}

void set_picker_services(PickerServices services) {
  std::lock_guard lock(g_mutex);
  g_services = std::move(services);
}

// Returns a copy, so work already started keeps its functions even if set_picker_services replaces
// them meanwhile.
PickerServices picker_services() {
  std::lock_guard lock(g_mutex);
  if (!g_services) g_services = PickerServices::current();
  return *g_services;
}

shell::FileFilter video_filter(const std::optional<std::string>& label) {
  return {filter_label(label), video_extensions()};
}

shell::FileFilter export_filter(const std::optional<std::string>& label) { return {filter_label(label), {"mp4"}}; }

void add_picker_commands(core::CommandBodies& bodies) {
  bodies["pick_source"] = core::ReplyBody([](const Args& args, shell::ResponderPtr responder) {
    picker_services().pick_files({video_filter(args.opt_text("label")), false},
                                 [responder](std::vector<std::string> paths) { responder->resolve(text_or_null(paths)); });
  });
  bodies["pick_sources"] = core::ReplyBody([](const Args& args, shell::ResponderPtr responder) {
    picker_services().pick_files({video_filter(args.opt_text("label")), true}, [responder](std::vector<std::string> paths) {
      // With nothing chosen this resolves to an empty array, where pick_source resolves to null.
      json out = json::array();
      for (const auto& p : paths) out.push_back(path_text(p));
      responder->resolve(std::move(out));
    });
  });
  bodies["export_file"] = core::ReplyBody([](const Args& args, shell::ResponderPtr responder) {
    shell::SaveDialogOptions options{export_file_name(args.opt_text("name")), export_filter(args.opt_text("label"))};
    picker_services().pick_save_path(options, [responder, from = args.text("from")](std::optional<std::string> dest) {
      // No destination means there is nothing to copy, which resolves to null and is not reported
      // as export_failed.
      if (!dest) return responder->resolve(nullptr);
      // A clip can be large: the copy never holds up the main loop.
      base::run_blocking([responder, from, dest = *dest] {
        if (auto copied = export_copy(from, dest); !copied) {
          base::console_line("export failed: " + copied.error());
          return responder->reject("export_failed");
        }
        responder->resolve(path_text(dest));
      });
    });
  });
  bodies["open_path"] = core::ReplyBody([](const Args& args, shell::ResponderPtr responder) {
    auto state = core::state();
    std::string path = args.text("path");
    // Without a state there is no data folder to compare with, so the path is rejected just like
    // one outside it.
    if (!state || !resolved_inside(path, state->paths.data_dir)) return responder->reject(kOutside);
    // The opener may wait on the session bus; the main loop does not.
    base::run_blocking([responder, path = std::move(path), open = picker_services().open_path] {
      if (auto opened = open(path); !opened) return responder->reject(opened.error());
      responder->resolve(nullptr);
    });
  });
  bodies["downloads_open"] = core::ReplyBody([](const Args&, shell::ResponderPtr responder) {
    // The launchers are waited on for a few seconds each: never on the main thread.
    base::run_blocking([responder, services = picker_services()] {
      auto folder = user_downloads_folder(services.env());
      if (!folder) return responder->reject("no_folder");
      // The folder goes out as a file URL when one can be built, else as its plain path. The
      // fallback below uses the plain path.
      std::string url = folder_file_url(*folder).value_or(folder->string());
      if (services.launch_url(url)) return responder->resolve(nullptr);
      if (auto opened = services.open_path(folder->string()); !opened) return responder->reject(opened.error());
      responder->resolve(nullptr);
    });
  });
}

}  // namespace zentoria::clips

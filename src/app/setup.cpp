/*
 * Does the startup work once the shell's loop begins: desktop entry, data folders, media server,
 * tool paths, crash watch, tray and shared state. Settling the library, updating yt-dlp, resending
 * reports and the watchdog run on detached threads, which capture copies of what they need because
 * setup_app returns before they end. The settling thread and wait_library_settled meet through
 * g_settled, its mutex and its condition variable.
 */
#include "app/setup.h"

#include "account/report_upload.h"
#include "account/reports.h"
#include "core/app_state.h"
#include "core/config.h"
#include "core/flags.h"
#include "app/heartbeat.h"
#include "app/setup_rules.h"
#include "app/tray_rules.h"
#include "base/child.h"
#include "base/clock.h"
#include "base/json_file.h"
#include "base/log.h"
#include "base/worker_pool.h"
#include "clips/library.h"
#include "clips/media_server.h"
#include "clips/ytdlp.h"
#include "shell/application.h"
#include "update/pending.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace zentoria::app {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kYtdlpUpdateDelay{10};

void register_pending() { (void)update::pending(); }

namespace {

std::mutex g_settle_mutex;
std::condition_variable g_settle_done;
// Starts true so that a wait made without setup_app having run returns instead of blocking.
bool g_settled = true;

}  // namespace

void wait_library_settled() {
  std::unique_lock lock(g_settle_mutex);
  // The predicate covers both a notification sent before the wait began and a spurious wake-up.
  g_settle_done.wait(lock, [] { return g_settled; });
}

namespace {

void report(const fs::path& data_dir, std::string code, std::string message, std::optional<std::string> job = {}) {
  account::ReportRecord r;
  r.code = std::move(code);
  r.step = "startup";
  r.message = std::move(message);
  r.job_id = std::move(job);
  account::submit_report(data_dir, std::move(r));
}

// Desktop integration of an AppImage run; every failure ends the step silently.
void write_desktop_entry(const base::Env& env) {
  // The AppImage runtime sets this variable to the path of the image; without it there is nothing
  // to point a menu entry at.
  auto appimage = env.get("APPIMAGE");
  auto data_home = user_data_home(env);
  if (!appimage || !data_home) return;
  auto exec = desktop_exec_value(*appimage);
  if (!exec) return;
  const fs::path apps = *data_home / "applications";
  const fs::path entry = apps / "zentoria.desktop";
  const fs::path icon = *data_home / "icons/hicolor/128x128/apps/zentoria.png";
  const std::string text = desktop_entry_text(*exec);
  std::error_code ec;
  auto plan = plan_desktop_entry(base::read_file(entry), text, fs::exists(icon, ec));
  // The icon comes before the entry, and a failure to write it returns, so a new entry is not left
  // naming an icon that could not be written.
  if (plan.write_icon) {
    fs::create_directories(icon.parent_path(), ec);
    if (ec || !shell::write_png_icon(icon, core::window_icon_rgba(), 32, 128)) return;
  }
  if (!plan.write_entry) return;
  fs::create_directories(apps, ec);
  if (ec || !base::write_file(entry, text)) return;
  // Reached only when the entry was just written. The result is ignored because the entry is
  // already in place; the limit keeps a stuck tool from holding up the start for more than 30 s.
  auto run = base::run_with_timeout({.program = "update-desktop-database", .args = {apps.string()}},
                                    std::chrono::seconds(30));
  (void)run;
}

void check_appsink(const fs::path& data_dir, const base::Env& env) {
  if (appsink_present(gst_plugin_folders(env))) return;
  base::console_line("GStreamer sans appsink : lecture vidéo coupée (sinon la page s'arrête)");
  // Set before the main view is watched, because watch_web_process reads this flag to turn the
  // view's media off.
  core::MEDIA_OFF = true;
  report(data_dir, "gstreamer_missing", "appsink introuvable : les clips ne se lisent pas dans l'app");
}

}  // namespace

void setup_app() {
  const base::Env env = base::Env::current();
  write_desktop_entry(env);

  const fs::path data_dir = core::data_dir_or_temp();
  std::error_code ec;
  fs::create_directories(data_dir / "projects", ec);
  clips::start_media_server(data_dir);

  // Jobs the last run left queued or rendering were stopped by its end. Reading a large library
  // takes tens of milliseconds: on its own thread, while the page loads; commands wait for it.
  {
    // Lowered here, not inside the thread: otherwise a command could look before the thread had
    // started, find true and read statuses not yet settled.
    std::lock_guard lock(g_settle_mutex);
    g_settled = false;
  }
  std::thread([data_dir] {
    std::vector<std::string> settled;
    base::run_caught("état de la bibliothèque",
                     [&] { settled = clips::settle_library_statuses(data_dir, std::nullopt, "cancelled"); });
    {
      // Raised after the settling call but before the reports, so waiting commands are not held up
      // by one report per interrupted clip.
      std::lock_guard lock(g_settle_mutex);
      g_settled = true;
    }
    g_settle_done.notify_all();
    for (const auto& id : settled)
      report(data_dir, "job_interrupted", "le clip a été arrêté par la fermeture de l'app", id);
  }).detach();

  // Filled while still private to this function; other code can reach it only after register_state
  // at the end.
  auto s = std::make_shared<core::AppState>();
  s->paths = core::locate_app_paths(
      data_dir, core::resource_dir(),
      core::dev_tree_path(ZENTORIA_DEV_PIPELINE).value_or(fs::path("runtime/pipeline/pipeline.mjs")));

  // Without a shipped yt-dlp there is no update thread. The path is copied into the lambda, since
  // the thread sleeps well past the end of this block.
  if (auto ytdlp = clips::shipped_ytdlp(s->paths))
    std::thread([data_dir, shipped = *ytdlp] {
      // The check runs yt-dlp twice, hundreds of milliseconds of processor each: not while the
      // window starts.
      std::this_thread::sleep_for(kYtdlpUpdateDelay);
      base::run_caught("mise à jour de yt-dlp", [&] { clips::ytdlp_self_update(data_dir, shipped); });
    }).detach();

  // Reports that could not be sent last time go out again, on their own thread.
  if (!account::list_pending(account::pending_dir(data_dir)).empty())
    std::thread([data_dir] {
      base::run_caught("renvoi des rapports", [&] { account::resend_pending_reports(data_dir); });
    }).detach();

  const auto now = base::now_secs();
  // ALIVE_SINCE starts the silence count, so a page that never sends a heartbeat is also noticed,
  // after more than 30 s. It is set before the watchdog starts.
  core::STARTED_AT = now;
  core::ALIVE_SINCE = now;

  check_appsink(data_dir, env);
  if (shell::view_exists("main")) {
    watch_web_process("main");
    // The view already exists at this point, so it is reloaded to start again with media off.
    if (core::MEDIA_OFF) shell::reload_view("main");
  }

  build_tray_icon();
  // The loop sleeps before its first check, so nothing is posted during the first 10 s.
  std::thread([] { base::run_caught("surveillance de l'interface", watchdog_loop); }).detach();
  core::register_state(std::move(s));
}

}  // namespace zentoria::app

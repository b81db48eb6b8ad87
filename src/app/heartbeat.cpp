/*
 * Notices when the interface stops answering or its web process ends, and reloads the view. The
 * watchdog posts a silence check to the main thread every 10 s, while crashes arrive through a
 * callback from the shell. Both paths share the times in core: before reloading the main view they
 * set ALIVE_SINCE to now and LAST_ALIVE to 0, which gives the new page a fresh 30 s to report.
 */
#include "app/heartbeat.h"

#include "account/reports.h"
#include "core/app_state.h"
#include "core/flags.h"
#include "base/clock.h"
#include "base/log.h"
#include "shell/application.h"
#include "shell/main_thread.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace zentoria::app {

// A single word without ordering: a heartbeat lost to a racing reload is repaired by the next one.
void renderer_alive(std::uint64_t now) { core::LAST_ALIVE.store(now, std::memory_order_relaxed); }

// With ALIVE_SINCE at 100 and no heartbeat yet, now = 130 gives 30 s, not yet silent, and 131
// gives 31 s, silent. A clock set back gives 0 instead of wrapping round.
Silence interface_silence(std::uint64_t now) {
  std::uint64_t t = std::max(core::LAST_ALIVE.load(), core::ALIVE_SINCE.load());
  if (t == 0) return {};
  return {true, now > t ? now - t : 0};
}

ReviveOps shell_revive_ops() {
  ReviveOps ops;
  ops.main_exists = [] { return shell::view_exists("main"); };
  ops.main_visible = [] { return shell::main_window_visible().value_or(true); };
  ops.reload_main = [] { shell::reload_view("main"); };
  return ops;
}

void revive_renderer(bool force, std::uint64_t now, const ReviveOps& ops) {
  if (!interface_silence(now).silent()) return;
  if (!force) {
    // A hidden window is left alone, but a view that does not exist passes this test and still
    // restarts the times below.
    if (ops.main_exists() && !ops.main_visible()) return;
    std::uint64_t last = core::LAST_RELOAD.load();
    // With the last reload at 1000, a check at 1059 stops here and one at 1060 goes on.
    if ((now > last ? now - last : 0) < 60) return;
  }
  core::LAST_RELOAD = now;
  core::ALIVE_SINCE = now;
  core::LAST_ALIVE = 0;
  if (ops.main_exists()) {
    base::console_line("vue muette depuis plus de 30 s : rechargement");
    ops.reload_main();
  }
}

void watchdog_loop() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    // The time is read when the task runs, not when it is posted, so a busy main thread does not
    // make it stale.
    shell::post_to_main([] { revive_renderer(false, base::now_secs(), shell_revive_ops()); });
  }
}

void on_web_process_terminated(const std::string& label, const std::string& reason, std::uint64_t now,
                               CrashRecord& record, const CrashOps& ops) {
  std::size_t n = 1;
  {
    std::lock_guard lock(record.mutex);
    // Crashes at 0, 50 and 119 followed by one at 120 count as 3, since the first is then exactly
    // 120 s old. The lock covers the list only and is released before the callbacks run.
    std::erase_if(record.times, [now](std::uint64_t t) { return (now > t ? now - t : 0) >= 120; });
    record.times.push_back(now);
    n = record.times.size();
  }
  base::console_line("page « " + label + " » arrêtée (" + reason + "), " + std::to_string(n) + "e fois en 2 min");
  ops.report("renderer_terminated", "webview." + label, "WebKitWebProcess: " + reason);
  // Placed after the report: a fourth crash within the window is still reported, but the view
  // stays down.
  if (n > 3) return;
  // exchange makes the message appear once, even when several views crash. The flag is shared, so
  // the next line also turns media off for a view on its first crash.
  if (n >= 2 && !core::MEDIA_OFF.exchange(true)) base::console_line("la page s'arrête en boucle : lecture vidéo coupée");
  if (core::MEDIA_OFF) ops.set_media(false);
  if (label == "main") {
    core::ALIVE_SINCE = now;
    core::LAST_ALIVE = 0;
  }
  ops.reload();
}

void watch_web_process(const std::string& label) {
  if (core::MEDIA_OFF) shell::set_media_enabled(label, false);
  // The callback owns the record, so the crash times last from one crash to the next and are
  // counted apart for each watched view.
  auto record = std::make_shared<CrashRecord>();
  shell::on_web_process_terminated(label, [label, record](const std::string& reason) {
    CrashOps ops;
    ops.set_media = [label](bool enabled) { shell::set_media_enabled(label, enabled); };
    ops.reload = [label] { shell::reload_view(label); };
    ops.report = [](const std::string& code, const std::string& step, const std::string& message) {
      account::ReportRecord r;
      r.code = code;
      r.step = step;
      r.message = message;
      account::submit_report(core::data_dir_or_temp(), std::move(r));
    };
    on_web_process_terminated(label, reason, base::now_secs(), *record, ops);
  });
}

}  // namespace zentoria::app

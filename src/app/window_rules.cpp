/*
 * Decides what happens when the main window is closed, the application quits or a second launch
 * arrives. Close events pass through decide_close, which works only on the four facts handed to
 * it. Both quit routines set core::QUITTING before stopping the children and exiting, so a close
 * event arriving during the exit is let through instead of hiding the window.
 */
#include "app/window_rules.h"

#include "core/app_state.h"
#include "core/flags.h"
#include "app/heartbeat.h"
#include "base/clock.h"
#include "clips/job.h"
#include "live/live.h"
#include "shell/application.h"

namespace zentoria::app {

bool job_running() {
  auto s = core::state();
  if (!s) return false;
  std::lock_guard lock(s->job->mutex);
  return s->job->child.has_value();
}

bool interface_alive(std::uint64_t now) { return !interface_silence(now).silent(); }

// The order of the tests matters. With a tray and no quit under way, a running job still gives
// hide, so it goes on in the background. Without a tray, a job and a silent interface give
// cancel_and_close, since nothing could answer the question.
CloseDecision decide_close(bool quitting, bool tray, bool job, bool alive) {
  if (!quitting && tray) return CloseDecision::hide;
  if (quitting || !job) return CloseDecision::close;
  if (!alive) return CloseDecision::cancel_and_close;
  return CloseDecision::ask;
}

namespace {

void stop_children() {
  if (auto s = core::state()) {
    clips::cancel_job(s->job);
    live::stop_live(s->live);
  }
}

}  // namespace

void quit_app() {
  if (job_running() && interface_alive(base::now_secs())) {
    shell::focus_main();
    shell::emit("app:close-requested", nullptr);
    return;
  }
  core::QUITTING = true;
  stop_children();
  shell::exit_app(0);
}

void app_quit() {
  core::QUITTING = true;
  stop_children();
  shell::exit_app(0);
}

void on_second_instance() {
  shell::focus_main();
  revive_renderer(true, base::now_secs(), shell_revive_ops());
}

bool on_window_event_close(std::string_view label) {
  if (label != "main") return false;
  switch (decide_close(core::QUITTING, core::TRAY_OK, job_running(), interface_alive(base::now_secs()))) {
    case CloseDecision::hide:
      shell::hide_main();
      return true;
    case CloseDecision::close:
      return false;
    case CloseDecision::cancel_and_close:
      if (auto s = core::state()) clips::cancel_job(s->job);
      return false;
    case CloseDecision::ask:
      shell::emit("app:close-requested", nullptr);
      return true;
  }
  return false;
}

void on_window_event_focus(std::string_view label) {
  // The exchange clears the flag as it reads it, so one request gives one reload. The label is
  // tested first, so focus on another window leaves the request waiting.
  if (label == "main" && core::SITE_RELOAD.exchange(false)) shell::run_script("site", "location.reload()");
}

void on_window_event_resized(std::string_view label) {
  if (label == "main") shell::emit("window:relayout", nullptr);
}

}  // namespace zentoria::app

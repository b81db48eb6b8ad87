#include "app/window_rules.h"

#include "app/app_state.h"
#include "app/flags.h"
#include "shell/application.h"

namespace zentoria::app {

void quit_app() {
  bool running = false;
  if (auto s = state()) {
    std::lock_guard lock(s->job->mutex);
    running = s->job->child.has_value();
  }
  if (running) {
    shell::emit("app:close-requested", nullptr);
    return;
  }
  QUITTING = true;
  shell::exit_app(0);
}

void on_second_instance() { shell::focus_main(); }

bool on_window_event_close(std::string_view) { return false; }

}  // namespace zentoria::app

#include "app/run.h"

#include "core/app_state.h"
#include "core/config.h"
#include "app/dispatch.h"
#include "core/flags.h"
#include "app/setup.h"
#include "app/window_rules.h"
#include "base/clock.h"
#include "editor/preview_render.h"
#include "live/live.h"
#include "update/update_commands.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace zentoria::app {

namespace {

struct ConfigJob {
  bool automation;
  core::AppConfig config;
};

void* build_config_thread(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  job->config = core::build_config(job->automation);
  return nullptr;
}

}  // namespace

bool exit_proceeds(bool quitting, bool job_running, std::uint64_t last_alive, std::uint64_t alive_since,
                   std::uint64_t now) {
  if (quitting || !job_running) return true;
  std::uint64_t t = std::max(last_alive, alive_since);
  if (t == 0) return false;
  std::uint64_t silent = now > t ? now - t : 0;
  return silent > 30;
}

bool on_run_event() {
  if (exit_proceeds(core::QUITTING, job_running(), core::LAST_ALIVE, core::ALIVE_SINCE, base::now_secs())) return false;
  quit_app();
  return true;
}

int run(int argc, char** argv) {
  // libcurl runs without signals and asks the program to ignore SIGPIPE; a pipe to a child
  // that has gone then fails its write instead of ending the program. Children get it back.
  std::signal(SIGPIPE, SIG_IGN);
  // Present with any value, the empty one included, it is the user's choice.
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  // The web processes read their script engine's options from these at their start. The only
  // WebAssembly the program runs is the editor's caption renderer: its quick tier draws a frame
  // as fast as the optimised one did here, and the optimised tier's compile of its hot code cost a
  // sixth of a core over the first seconds of the first play, on one helper thread per core.
  for (auto [name, value] : {std::pair{"JSC_useOMGJIT", "0"}, std::pair{"JSC_numberOfWasmCompilerThreads", "2"}})
    if (!std::getenv(name)) setenv(name, value, 1);

  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") automation = true;

  register_pending();
  // The updater's restart leaves through the same door as the quit command.
  update::set_quit_hook(app_quit);

  // The configuration carries the asset table: it is built on its own thread with an 8 MiB stack.
  ConfigJob job{automation, {}};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8 * 1024 * 1024) != 0 ||
      pthread_create(&thread, &attr, build_config_thread, &job) != 0) {
    std::fputs("Zentoria Desktop n'a pas pu démarrer: configuration thread\n", stderr);
    return 1;
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);

  shell::ShellHandlers handlers;
  handlers.setup = setup_app;
  handlers.dispatch = dispatch_command;
  handlers.second_instance = on_second_instance;
  handlers.close_requested = on_window_event_close;
  handlers.focus_gained = on_window_event_focus;
  handlers.resized = on_window_event_resized;
  handlers.exit_requested = on_run_event;
  install_command_bodies(all_command_bodies());

  auto status = shell::run_shell(job.config.shell, std::move(handlers));
  // Every way out of the loop, the last window closed included, stops the watcher and its group.
  if (auto state = core::state()) live::stop_live(state->live);
  editor::stop_previews();
  if (!status) {
    std::fprintf(stderr, "Zentoria Desktop n'a pas pu démarrer: %s\n", status.error().c_str());
    return 1;
  }
  return *status;
}

}  // namespace zentoria::app

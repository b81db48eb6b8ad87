/*
 * Binds four command names to the live engine. The bodies look up the core state when they run, so
 * registering them needs no running core, and they answer with a value or a short error code. The
 * services and waits they use sit in one mutex-guarded slot, filled on first use unless a context
 * was set before, and handed out by copy.
 */
#include "live/live_commands.h"

#include <mutex>
#include <optional>

namespace zentoria::live {

using core::Args;
using core::Result;
using nlohmann::json;

namespace {

std::mutex g_context_mutex;
std::optional<LiveContext> g_context;

}  // namespace

void set_live_context(LiveContext context) {
  std::lock_guard lock(g_context_mutex);
  g_context = std::move(context);
}

LiveContext live_context() {
  std::lock_guard lock(g_context_mutex);
  // Built under the lock, so two first callers cannot both build one.
  if (!g_context) g_context = default_live_context();
  return *g_context;
}

void add_live_commands(core::CommandBodies& bodies) {
  bodies["live_start"] = core::ValueBody([](const Args&) -> Result {
    // A fault inside the start is an engine failure, without a report.
    try {
      auto state = core::state();
      if (!state) return std::unexpected("live_spawn");
      return live_start(*state, live_context());
    } catch (...) {
      return std::unexpected("live_spawn");
    }
  });
  bodies["live_send"] = core::ValueBody([](const Args& args) -> Result {
    try {
      auto state = core::state();
      // Checked before the state: a malformed command answers bad_command even when no core is
      // there.
      if (!args.value("command").is_object()) return std::unexpected("bad_command");
      if (!state) return std::unexpected("not_running");
      return live_send(state->live, args.value("command"), live_context().send_deadline);
    } catch (...) {
      return std::unexpected("not_running");
    }
  });
  bodies["live_stop"] = core::ValueBody([](const Args&) -> Result {
    // With no state there is nothing to stop, and the answer is null all the same.
    if (auto state = core::state()) stop_live(state->live);
    return json(nullptr);
  });
  bodies["live_report"] = core::ValueBody([](const Args& args) -> Result {
    if (auto state = core::state())
      submit_live_report(state->paths.data_dir, live_context().services, args.text("code"), args.opt_text("detail"),
                         args.opt_text("step"));
    return json(nullptr);
  });
}

}  // namespace zentoria::live

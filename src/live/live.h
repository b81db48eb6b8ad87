#pragma once

#include "base/child.h"
#include "clips/child_env.h"
#include "core/app_state.h"
#include "core/command.h"
#include "live/live_reader.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace zentoria::live {

// A command line to the watcher is at most this long before its newline.
inline constexpr std::size_t kLiveCommandMaxBytes = 65536;

// What the live commands take from outside; tests shorten the waits and set the clock.
struct LiveContext {
  LiveServices services;
  // How long a start waits for the watcher's first "ready".
  std::chrono::milliseconds ready_wait{90000};
  // How long a command line may wait for room in the watcher's input.
  std::chrono::milliseconds send_deadline{5000};
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
};

// The application's own services: the account's reports and `live:message` to the page.
LiveContext default_live_context();

// The watcher's environment over `inherited`, changed in the documented order; it takes what
// the pipeline's takes.
base::Env live_env(base::Env inherited, const clips::PipelineEnvInput& input);

// live.mjs beside the pipeline script.
std::filesystem::path live_script(const core::AppPaths& paths);

// Starts the watcher unless one runs (null either way); else one of "état verrouillé",
// "session_required", "live_missing", "live_spawn", "live_slow", "live_exited". Blocks up to
// the ready wait: for the worker pool.
core::Result live_start(core::AppState& state, const LiveContext& context);

// Starts the prepared process, its reader, and waits for the ready message. `log` is closed on
// return (the child keeps its own copy as standard error).
std::expected<base::Child, std::string> spawn_live(base::SpawnOptions options, base::UniqueFd log,
                                                   std::shared_ptr<LiveShared> shared,
                                                   std::chrono::milliseconds ready_wait);

// Writes one command line to the running watcher: null, or "bad_command", "not_running",
// "état verrouillé".
core::Result live_send(const core::SharedSlot& slot, const nlohmann::json& command,
                       std::chrono::milliseconds deadline);

// Files a live incident of the interface's own (steps "live.add" and "live.publish").
void submit_live_report(const std::filesystem::path& data_dir, const LiveServices& services, const std::string& code,
                        const std::optional<std::string>& detail, const std::optional<std::string>& step);

// Takes the live watcher out of its slot, asks it to stop, kills its group and reaps it. Never fails.
void stop_live(const core::SharedSlot& slot);

}  // namespace zentoria::live

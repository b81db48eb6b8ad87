#pragma once

#include <optional>
#include <string>

#include "core/app_state.h"
#include "base/env.h"

namespace zentoria::clips {

// Sets ZENTORIA_GATEWAY_URL for a Node.js child.
void set_gateway_env(base::Env& env, const std::string& gateway_base);

// Threads for the model runners: half the hardware threads held to 1..4 (2 when unknown).
unsigned model_thread_count(std::optional<unsigned> hardware_threads);
// The hardware threads available to this process, when the system tells.
std::optional<unsigned> available_threads();

// Removes the twelve stale model variables, then sets the model, whisper, thread, ASSETS_DIR,
// PATH and FFMPEG_PATH variables from the paths. Always the last change to a Node.js child's env.
void set_model_env(base::Env& env, const core::AppPaths& paths,
                   std::optional<unsigned> hardware_threads = available_threads());

struct PipelineEnvInput {
  const core::AppPaths* paths = nullptr;
  std::string session_token;  // as read; trimmed here
  std::string device_id;
  bool online = false;
  std::string gateway_base;
  std::optional<unsigned> hardware_threads = available_threads();
};

// The pipeline child's environment over `inherited` (the core's own, never changed itself).
base::Env pipeline_env(base::Env inherited, const PipelineEnvInput& input);

}  // namespace zentoria::clips

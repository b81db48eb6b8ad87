#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/child.h"
#include "base/env.h"
#include "clips/job_services.h"
#include "core/app_state.h"
#include "core/command.h"

namespace zentoria::editor {

// A child's end as the platform words it: "exit status: 1", "signal: 9 (SIGKILL)",
// "signal: 6 (SIGABRT) (core dumped)".
std::string exit_status_text(const base::ExitStatus& status);
// A system error number as the platform words it: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The preview run's environment over `inherited`: data folder, session, device, gateway, no AI,
// no NODE_OPTIONS, then the model variables.
base::Env preview_env(base::Env inherited, const core::AppPaths& paths, std::string_view session_token,
                      const std::string& device_id, const std::string& gateway_base);

// Runs the pipeline in preview-only edit mode for one clip and waits for it (no time limit):
// null on exit code 0, else "edit_invalid", "session_required", the system's reason the child
// could not start, or "preview_failed (<exit status>)". Blocks: run it on a worker.
core::Result clip_preview_make(const core::AppPaths& paths, std::string_view project_id, std::uint64_t index,
                               const clips::JobServices& services);

}  // namespace zentoria::editor

#pragma once

#include <chrono>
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

// Long enough for a long source's proxy; a pipeline that never answers must not pin a worker and
// the editor's spinner for good.
inline constexpr std::chrono::milliseconds kPreviewDeadline{std::chrono::seconds(120)};

// Runs the pipeline in preview-only edit mode for one clip, in its own process group, and waits
// for it up to `deadline`: null on exit code 0, else "edit_invalid", "session_required",
// "preview_busy" (a run of the same clip is under way), the system's reason the child could not
// start, "preview_timeout" (the group was killed at the deadline) or "preview_failed (<exit
// status>)". Whatever the child left in its group is killed when it ends. Blocks: run it on a worker.
core::Result clip_preview_make(const core::AppPaths& paths, std::string_view project_id, std::uint64_t index,
                               const clips::JobServices& services,
                               std::chrono::milliseconds deadline = kPreviewDeadline);

// Kills the process group of every preview run under way; their calls then answer. For the
// program's way out, so that no pipeline outlives it.
void stop_previews();

}  // namespace zentoria::editor

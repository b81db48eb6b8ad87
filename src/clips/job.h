#pragma once

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "core/command.h"
#include "clips/job_readers.h"
#include "clips/job_services.h"

namespace zentoria::clips {

// Set by a cancel of the running job, cleared by every job start. How a job ends is decided by
// its own flag (ChildSlot::cancelled), which a later start cannot clear.
inline std::atomic<bool> JOB_CANCELLED{false};

// How long, in milliseconds, what is left of an exited pipeline's group may keep its output open
// before the job ends without it (PipelineWatch); tests shorten it.
inline std::atomic<std::int64_t> ORPHAN_GRACE_MS{kOrphanGrace.count()};

// Compact JSON of an edit file is at most this long.
inline constexpr std::size_t kEditMaxBytes = 524288;

// Starts the pipeline for one job request (the `request` argument of job_start) and answers
// {"projectId"} at once; progress and the end come through services.emit.
core::Result job_start(core::AppState& state, const nlohmann::json& request, const JobServices& services);

// Marks the running job cancelled and kills its process group; the job end does the rest.
void cancel_job(const core::SharedSlot& slot);

// The body of job_cancel: the link fetch, then the job. Always true.
nlohmann::json job_cancel(core::AppState& state);

}  // namespace zentoria::clips

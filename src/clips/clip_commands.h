#pragma once

#include "core/command.h"
#include "clips/job_services.h"

namespace zentoria::clips {

// Bodies of the clip production commands (jobs, library, links, media).
void add_clip_commands(core::CommandBodies& bodies);

// What the registered job bodies use: default_job_services() unless replaced. Tests, which
// have no window to send events to, put in their own before dispatching.
void set_job_services(JobServices services);
JobServices job_services();

}  // namespace zentoria::clips

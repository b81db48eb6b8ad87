#pragma once

#include "app/command.h"

namespace zentoria::clips {

// Bodies of the clip production commands (jobs, library, links, media).
void add_clip_commands(app::CommandBodies& bodies);

}  // namespace zentoria::clips

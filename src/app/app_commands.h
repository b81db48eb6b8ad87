#pragma once

#include "core/command.h"

namespace zentoria::app {

// Bodies of the application commands.
void add_app_commands(core::CommandBodies& bodies);

}  // namespace zentoria::app

#pragma once

#include "app/command.h"

namespace zentoria::app {

// Bodies of the application commands.
void add_app_commands(CommandBodies& bodies);

}  // namespace zentoria::app

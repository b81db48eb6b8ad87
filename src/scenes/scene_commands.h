/*
 * Declares the function that fills a command table with scene commands.
 */
#pragma once

#include "core/command.h"

namespace zentoria::scenes {

void add_scene_commands(core::CommandBodies& bodies);

}  // namespace zentoria::scenes

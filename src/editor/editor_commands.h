#pragma once

#include "core/command.h"

namespace zentoria::editor {

// Bodies of the clip editor's commands (edit state, drafts, preview render).
void add_editor_commands(core::CommandBodies& bodies);

}  // namespace zentoria::editor

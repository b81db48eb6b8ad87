#pragma once

#include "core/command.h"

#include <functional>
#include <string>

namespace zentoria::workspace {

// The site view, its rules and cloud mode. `watch` attaches the web-process crash watch to a
// view once it exists (by its label).
void add_site_commands(core::CommandBodies& bodies, std::function<void(const std::string& label)> watch = {});

}  // namespace zentoria::workspace

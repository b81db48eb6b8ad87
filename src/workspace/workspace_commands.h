#pragma once

#include "core/command.h"
#include "workspace/workspace_client.h"

#include <string_view>

namespace zentoria::workspace {

// Blocking bodies of the project commands, for worker threads.

// "projet inconnu" for a bad identifier, before any request; the name goes as typed.
EspaceResult workspace_rename(std::string_view project_id, std::string_view name,
                              const account::GatewayContext& ctx = account::GatewayContext::current());

// "not_found" for a bad identifier, before any request; code style.
EspaceResult workspace_automation(std::string_view id, bool active,
                                  const account::GatewayContext& ctx = account::GatewayContext::current());

// Bodies of the workspace, site video and edit reference commands.
void add_workspace_commands(core::CommandBodies& bodies);

}  // namespace zentoria::workspace

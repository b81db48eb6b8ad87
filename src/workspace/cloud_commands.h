#pragma once

#include "core/command.h"
#include "workspace/cloud_uploader.h"

#include <nlohmann/json.hpp>

namespace zentoria::workspace {

// Tells the server first, then keeps cloud.json in step with its answer; offline the switch
// still works. Starts `uploader` when the answer says enabled. A switch off holds the uploader
// at once, before the file is written; a switch that cannot be saved is a failure. Blocking.
core::Result cloud_set(const CloudContext& ctx, CloudUploader& uploader, bool enabled);

void add_cloud_commands(core::CommandBodies& bodies);

}  // namespace zentoria::workspace

#pragma once

#include "core/command.h"
#include "workspace/cloud_uploader.h"

#include <nlohmann/json.hpp>

namespace zentoria::workspace {

// Tells the server first, then keeps cloud.json in step with its answer; offline the switch
// still works. Starts `uploader` when the answer says enabled. Blocking.
nlohmann::json cloud_set(const CloudContext& ctx, CloudUploader& uploader, bool enabled);

void add_cloud_commands(core::CommandBodies& bodies);

}  // namespace zentoria::workspace

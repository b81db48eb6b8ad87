#pragma once

#include "core/command.h"

namespace zentoria::publish {

// publish_clip, publish_status, publish_site_video and the account, post and TikTok data commands.
void add_publish_commands(core::CommandBodies& bodies);

}  // namespace zentoria::publish

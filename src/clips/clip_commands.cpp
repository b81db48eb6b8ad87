#include "clips/clip_commands.h"

namespace zentoria::clips {

void add_clip_commands(app::CommandBodies&) {}

}  // namespace zentoria::clips

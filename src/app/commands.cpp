#include "app/app_commands.h"
#include "app/dispatch.h"

namespace zentoria::app {

CommandBodies all_command_bodies() {
  CommandBodies bodies;
  add_app_commands(bodies);
  return bodies;
}

}  // namespace zentoria::app

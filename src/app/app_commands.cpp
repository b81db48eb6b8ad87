#include "app/app_commands.h"

namespace zentoria::app {

void add_app_commands(CommandBodies&) {}

}  // namespace zentoria::app

#include "account/account_commands.h"
#include "app/app_commands.h"
#include "app/dispatch.h"
#include "clips/clip_commands.h"
#include "live/live_commands.h"

namespace zentoria::app {

core::CommandBodies all_command_bodies() {
  core::CommandBodies bodies;
  add_app_commands(bodies);
  account::add_account_commands(bodies);
  clips::add_clip_commands(bodies);
  live::add_live_commands(bodies);
  return bodies;
}

}  // namespace zentoria::app

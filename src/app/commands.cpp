#include "account/account_commands.h"
#include "app/app_commands.h"
#include "app/dispatch.h"
#include "clips/clip_commands.h"
#include "publish/publish_commands.h"

namespace zentoria::app {

core::CommandBodies all_command_bodies() {
  core::CommandBodies bodies;
  add_app_commands(bodies);
  account::add_account_commands(bodies);
  clips::add_clip_commands(bodies);
  publish::add_publish_commands(bodies);
  return bodies;
}

}  // namespace zentoria::app

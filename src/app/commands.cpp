/*
 * Gathers the command bodies of the program's areas into one map, in the form
 * install_command_bodies takes. The areas add their entries to the same map, so a command name
 * must belong to one area only.
 */
#include "account/account_commands.h"
#include "app/app_commands.h"
#include "app/dispatch.h"
#include "app/heartbeat.h"
#include "clips/clip_commands.h"
#include "editor/editor_commands.h"
#include "publish/account_connection.h"
#include "workspace/workspace_commands.h"
#include "workspace/site_commands.h"
#include "live/live_commands.h"
#include "scenes/scene_commands.h"
#include "update/update_commands.h"
#include "publish/publish_commands.h"

namespace zentoria::app {

core::CommandBodies all_command_bodies() {
  core::CommandBodies bodies;
  add_app_commands(bodies);
  account::add_account_commands(bodies);
  clips::add_clip_commands(bodies);
  publish::add_connection_commands(bodies);
  workspace::add_workspace_commands(bodies);
  // watch_web_process is passed as a function and is not called here.
  workspace::add_site_commands(bodies, watch_web_process);
  live::add_live_commands(bodies);
  scenes::add_scene_commands(bodies);
  update::add_update_commands(bodies);
  publish::add_publish_commands(bodies);
  editor::add_editor_commands(bodies);
  return bodies;
}

}  // namespace zentoria::app

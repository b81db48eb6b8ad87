/*
 * Sends project renames and automation switches to the gateway, and binds command names to the
 * functions that carry them out. The bodies read their arguments by name and hand them on, leaving
 * checks to the function called. All but workspace_video_save return their result directly; that
 * one answers through a responder, since its result comes only after the dialog and the download.
 */
#include "workspace/workspace_commands.h"

#include "base/ids.h"
#include "workspace/edit_refs.h"
#include "workspace/video_download.h"

namespace zentoria::workspace {

using core::Args;
using core::Result;
using nlohmann::json;

EspaceResult workspace_rename(std::string_view project_id, std::string_view name, const account::GatewayContext& ctx) {
  if (!base::valid_item_id(project_id)) return std::unexpected(std::string("projet inconnu"));
  // The identifier goes into the path unescaped, so the check above must come first. The name
  // travels in the JSON body, where quotes and slashes are escaped for it.
  auto answer = account::gateway_call("PATCH", espace_url("/projets/" + std::string(project_id), ctx),
                                      json{{"name", std::string(name)}}, ctx);
  if (answer) return std::move(*answer);
  return std::unexpected(answer.error().value_or("pas de réseau"));
}

EspaceResult workspace_automation(std::string_view id, bool active, const account::GatewayContext& ctx) {
  if (!base::valid_item_id(id)) return std::unexpected(std::string("not_found"));
  // The request states the wanted state instead of toggling, so sending it twice asks for the same
  // thing: true sends "active", false sends "paused".
  return espace_request("PATCH", espace_url("/automatisations/" + std::string(id), ctx),
                        json{{"state", active ? "active" : "paused"}}, ctx);
}

// The gateway context is a default argument of the functions called here, so it is taken anew each
// time a command runs, not once at registration.
void add_workspace_commands(core::CommandBodies& bodies) {
  // Async commands: these bodies already run on the worker pool.
  bodies["workspace_get"] = core::ValueBody([](const Args& args) -> Result {
    // The empty path addresses the espace route itself, with the query straight after it.
    return espace_get("", args.text("locale"), args.opt_text("projectId"));
  });
  bodies["workspace_videos"] = core::ValueBody([](const Args& args) -> Result {
    return espace_get("/videos", args.text("locale"), args.opt_text("projectId"));
  });
  bodies["workspace_rename"] = core::ValueBody(
      [](const Args& args) -> Result { return workspace_rename(args.text("projectId"), args.text("name")); });
  bodies["workspace_automation"] = core::ValueBody(
      [](const Args& args) -> Result { return workspace_automation(args.text("id"), args.boolean("active")); });

  // The save dialog runs on the main thread; the download then moves to a worker.
  bodies["workspace_video_save"] = core::ReplyBody([](const Args& args, shell::ResponderPtr responder) {
    workspace_video_save(args, std::move(responder), SaveServices::current());
  });
  bodies["workspace_video_delete"] = core::ValueBody([](const Args& args) -> Result {
    return workspace_video_delete(args.text("outputId"), args.opt_text("kind"));
  });

  bodies["edit_reference_upload"] = core::ValueBody([](const Args& args) -> Result {
    return edit_reference_upload(args.text("projectId"), args.text("contentType"), args.text("data"));
  });
  bodies["edit_reference_get"] = core::ValueBody(
      [](const Args& args) -> Result { return edit_reference_get(args.text("projectId"), args.text("refId")); });
  bodies["edit_reference_delete"] = core::ValueBody(
      [](const Args& args) -> Result { return edit_reference_delete(args.text("projectId"), args.text("refId")); });
}

}  // namespace zentoria::workspace

/*
 * Connects the cloud_state, cloud_set and cloud_sync commands to the settings file and the
 * process-wide uploader. A switch goes to the gateway first and is then written to cloud.json;
 * only once that save succeeds is the uploader released and started.
 */
#include "workspace/cloud_commands.h"

#include "core/app_state.h"
#include "workspace/cloud_settings.h"

namespace zentoria::workspace {

using nlohmann::json;

namespace {

std::filesystem::path data_dir() {
  auto s = core::state();
  return s ? s->paths.data_dir : core::data_dir_or_temp();
}

}  // namespace

core::Result cloud_set(const CloudContext& ctx, CloudUploader& uploader, bool enabled) {
  // Off holds in memory first: whatever becomes of the file, no further clip leaves.
  if (!enabled) uploader.hold();
  auto answer = account::gateway_request("PUT", cloud_url(ctx.gateway.base, ""), json{{"enabled", enabled}},
                                         std::nullopt, ctx.gateway);
  // An unreachable server does not block switching on, but a refusal does: a transport error gives
  // true, an error answer gives false and the switch is saved as off.
  const bool on = enabled && (answer || answer.error().is_transport());
  if (!on) uploader.hold();
  auto status = set_cloud_enabled(ctx.data_dir, on, ctx.now(), uploader.sending());
  if (!status) return std::unexpected(status.error());
  // Enabled without on means the request was refused, so answer holds an error and answer.error()
  // may be read.
  if (enabled && !on) (*status)["code"] = cloud_error_code(answer.error().body);
  if (on) {
    uploader.release();
    uploader.start(ctx);
  }
  return std::move(*status);
}

void add_cloud_commands(core::CommandBodies& bodies) {
  bodies["cloud_state"] = core::ValueBody(
      [](const core::Args&) -> core::Result { return read_cloud_status(data_dir(), cloud_uploader().sending()); });
  bodies["cloud_set"] = core::ValueBody([](const core::Args& args) -> core::Result {
    return cloud_set(CloudContext::current(data_dir()), cloud_uploader(), args.boolean("enabled"));
  });
  bodies["cloud_sync"] = core::ValueBody([](const core::Args&) -> core::Result {
    cloud_uploader().start(CloudContext::current(data_dir()));
    return nullptr;
  });
}

}  // namespace zentoria::workspace

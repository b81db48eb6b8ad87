/*
 * Registers the bodies of the application's own commands under their names. They are thin adapters
 * that gather what a call needs, such as the shared state or the current facts, and leave the work
 * to functions elsewhere. The two that need the paths answer an error until the state exists; the
 * others do not look for it here.
 */
#include "app/app_commands.h"

#include "account/gateway.h"
#include "app/app_info.h"
#include "core/app_state.h"
#include "app/env_check.h"
#include "core/flags.h"
#include "app/heartbeat.h"
#include "app/tray_rules.h"
#include "app/window_rules.h"
#include "base/clock.h"
#include "base/env.h"
#include "clips/media_server.h"

#include <string>
#include <string_view>

namespace zentoria::app {

using nlohmann::json;

namespace {

// Commands that need AppState answer this before set-up has registered it.
std::string state_error(std::string_view command) {
  return "state not ready for command `" + std::string(command) + "`";
}

AppFacts current_facts() {
  AppFacts facts;
  facts.site = account::gateway_url();
  // Unset until the media server has started, which app_info answers as a null mediaBase.
  facts.media_base = clips::MEDIA_BASE.get();
  facts.media_off = core::MEDIA_OFF;
  facts.tray_ok = core::TRAY_OK;
  return facts;
}

}  // namespace

void add_app_commands(core::CommandBodies& bodies) {
  bodies["app_info"] = core::ValueBody([](const core::Args&) -> core::Result {
    auto s = core::state();
    if (!s) return std::unexpected(state_error("app_info"));
    return app_info(s->paths, current_facts());
  });
  bodies["env_check"] = core::ValueBody([](const core::Args&) -> core::Result {
    auto s = core::state();
    if (!s) return std::unexpected(state_error("env_check"));
    // Environment and core count are read at each call, not kept from registration.
    return to_json(env_check(s->paths, base::Env::current(), available_cores()));
  });
  bodies["app_quit"] = core::ValueBody([](const core::Args&) -> core::Result {
    app_quit();
    return nullptr;
  });
  // Stored without a wrapper, as it already takes the arguments and returns a result.
  bodies["tray_labels"] = core::ValueBody(tray_labels);
  bodies["renderer_alive"] = core::ValueBody([](const core::Args&) -> core::Result {
    renderer_alive(base::now_secs());
    return json(nullptr);
  });
}

}  // namespace zentoria::app

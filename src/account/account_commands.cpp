#include "account/account_commands.h"

#include "account/brief.h"
#include "account/browser.h"
#include "account/login.h"
#include "account/session_state.h"
#include "core/app_state.h"
#include "base/worker_pool.h"

#include <memory>

namespace zentoria::account {

namespace {

using nlohmann::json;

// Commands are dispatched only after set-up registered the state; a placeholder keeps a call
// that comes earlier from touching nothing.
std::shared_ptr<core::AppState> app_state() {
  if (auto s = core::state()) return s;
  static auto placeholder = std::make_shared<core::AppState>();
  return placeholder;
}

}  // namespace

void add_account_commands(core::CommandBodies& bodies) {
  bodies["session_state"] = core::ValueBody(
      [](const core::Args&) -> core::Result { return session_state_json(*app_state(), GatewayContext::current()); });

  bodies["session_login"] =
      core::ValueBody([](const core::Args&) -> core::Result { return session_login(*app_state()); });

  bodies["session_login_cancel"] = core::ValueBody([](const core::Args&) -> core::Result {
    LOGIN_CANCELLED = true;
    return nullptr;
  });

  bodies["session_refresh"] =
      core::ValueBody([](const core::Args&) -> core::Result { return session_refresh(*app_state()); });

  bodies["session_logout"] =
      core::ValueBody([](const core::Args&) -> core::Result { return session_logout(*app_state()); });

  // Dispatched on the main thread, but the launchers may take seconds: the path is checked here
  // and the opening answers from a worker.
  bodies["open_site_browser"] = core::ReplyBody([](const core::Args& args, shell::ResponderPtr responder) {
    std::string path = args.text("path");
    if (!site_path_allowed(path)) {
      responder->reject("adresse refusée");
      return;
    }
    base::run_blocking([path = std::move(path), responder = std::move(responder)] {
      core::respond_value(responder, open_site_browser(path, gateway_url()));
    });
  });

  // Async commands: these bodies already run on the worker pool.
  bodies["brief_start"] =
      core::ValueBody([](const core::Args& args) -> core::Result { return brief_start(args.value("body")); });

  bodies["brief_answer"] = core::ValueBody(
      [](const core::Args& args) -> core::Result { return brief_answer(args.text("id"), args.value("body")); });

  bodies["account_sounds"] = core::ValueBody([](const core::Args&) -> core::Result { return account_sounds(); });
}

}  // namespace zentoria::account

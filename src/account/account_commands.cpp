#include "account/account_commands.h"

#include "account/brief.h"
#include "account/browser.h"
#include "account/login.h"
#include "account/session_state.h"
#include "app/app_state.h"
#include "base/worker_pool.h"

#include <memory>

namespace zentoria::account {

namespace {

using nlohmann::json;

// Commands are dispatched only after set-up registered the state; a placeholder keeps a call
// that comes earlier from touching nothing.
std::shared_ptr<app::AppState> app_state() {
  if (auto s = app::state()) return s;
  static auto placeholder = std::make_shared<app::AppState>();
  return placeholder;
}

}  // namespace

void add_account_commands(app::CommandBodies& bodies) {
  bodies["session_state"] = app::ValueBody(
      [](const app::Args&) -> app::Result { return session_state_json(*app_state(), GatewayContext::current()); });

  bodies["session_login"] =
      app::ValueBody([](const app::Args&) -> app::Result { return session_login(*app_state()); });

  bodies["session_login_cancel"] = app::ValueBody([](const app::Args&) -> app::Result {
    LOGIN_CANCELLED = true;
    return nullptr;
  });

  bodies["session_refresh"] =
      app::ValueBody([](const app::Args&) -> app::Result { return session_refresh(*app_state()); });

  bodies["session_logout"] =
      app::ValueBody([](const app::Args&) -> app::Result { return session_logout(*app_state()); });

  // Dispatched on the main thread, but the launchers may take seconds: the path is checked here
  // and the opening answers from a worker.
  bodies["open_site_browser"] = app::ReplyBody([](const app::Args& args, shell::ResponderPtr responder) {
    std::string path = args.text("path");
    if (!site_path_allowed(path)) {
      responder->reject("adresse refusée");
      return;
    }
    base::run_blocking([path = std::move(path), responder = std::move(responder)] {
      app::respond_value(responder, open_site_browser(path, gateway_url()));
    });
  });

  // Async commands: these bodies already run on the worker pool.
  bodies["brief_start"] =
      app::ValueBody([](const app::Args& args) -> app::Result { return brief_start(args.value("body")); });

  bodies["brief_answer"] = app::ValueBody(
      [](const app::Args& args) -> app::Result { return brief_answer(args.text("id"), args.value("body")); });

  bodies["account_sounds"] = app::ValueBody([](const app::Args&) -> app::Result { return account_sounds(); });
}

}  // namespace zentoria::account

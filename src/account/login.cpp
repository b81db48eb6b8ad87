/*
 * Signs the user in through the browser. login_task binds a loopback server, draws a random state,
 * opens the site's page with the port and that state in its address, then answers requests until a
 * matching callback, a cancel or the deadline ends the wait. session_login wraps it with what the
 * application needs afterwards. The LOGIN_CANCELLED flag is the only way in from other threads,
 * and login_task blocks, so it does not belong on the interface thread.
 */
#include "account/login.h"

#include "account/browser.h"
#include "account/session_state.h"
#include "base/random.h"
#include "base/text.h"
#include "base/worker_pool.h"
#include "shell/application.h"

#include <sodium.h>

#include <algorithm>

namespace zentoria::account {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kVersion = "0.5.168";

std::string page(std::string_view heading, std::string_view paragraph) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Zentoria</title></head>"
         "<body style=\"font-family:system-ui;background:#0b0d12;color:#e8eaf0;display:grid;place-items:center;"
         "height:100vh;margin:0\"><div style=\"text-align:center\"><h1>" +
         std::string(heading) + "</h1><p>" + std::string(paragraph) + "</p></div></body></html>";
}

const net::Headers kHtml = {{"Content-Type", "text/html; charset=utf-8"}};

// Compared in constant time, so the answer's timing tells a forger nothing about the state.
bool same_state(std::string_view given, std::string_view expected) {
  // The length test must come first: sodium_memcmp reads expected.size() bytes from both sides and
  // would run past a shorter value.
  return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

LoginOptions LoginOptions::current() {
  LoginOptions options;
  options.open_page = [](const std::string& url) {
    // Not waited on: a launcher may take its full 4 s, and a failure is reported by open_external.
    base::run_blocking([url] { (void)open_external(url, "login.open"); });
  };
  options.focus_main = [] { shell::focus_main(); };
  return options;
}

std::optional<std::string> make_login_state() { return base::random_hex(24); }

std::string login_page_url(std::string_view base, std::uint16_t port, std::string_view state,
                           std::string_view device) {
  // Values go in without percent-encoding, so they must already fit a query; the hexadecimal state
  // does.
  return std::string(base) + "/desktop/connexion?port=" + std::to_string(port) + "&state=" + std::string(state) +
         "&device=" + std::string(device) + "&platform=linux&version=" + std::string(kVersion);
}

std::string refusal_code(std::string_view error) {
  // The code comes from the request and ends up in the returned text, hence the narrow alphabet:
  // "access_denied" gives "login_refused:access_denied", while "Denied" gives plain
  // "login_refused".
  bool clean = error.size() <= 40 && std::all_of(error.begin(), error.end(), [](char c) {
                 return (c >= 'a' && c <= 'z') || c == '_';
               });
  return clean ? "login_refused:" + std::string(error) : "login_refused";
}

std::expected<SessionStatus, std::string> login_task(const LoginOptions& options) {
  // The server lives in this scope: every way out closes its port.
  auto server = options.bind ? options.bind() : net::bind_loopback();
  if (!server || server->port() == 0) return std::unexpected(std::string("login_failed"));
  // Clears a cancel left from an earlier attempt. It stands before the page opens, so a cancel
  // sent from then on is still seen by the loop's first pass.
  LOGIN_CANCELLED = false;

  auto state = make_login_state();
  if (!state) return std::unexpected(std::string("login_failed"));
  if (options.open_page)
    options.open_page(login_page_url(options.gateway.base, server->port(), *state, options.gateway.device));

  const auto deadline = Clock::now() + options.deadline;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return std::unexpected(std::string("login_timeout"));
    if (LOGIN_CANCELLED.exchange(false)) return std::unexpected(std::string("login_cancelled"));
    // The cast drops fractions: with 0.4 ms left it gives 0, and the loop would spin without
    // waiting. The added millisecond makes that 1.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
    auto request = server->next(std::min(options.slice, left));
    if (!request) continue;

    const std::string& target = request->target();
    // Browsers also ask for things like /favicon.ico; these get a 404 and the wait goes on.
    if (!target.starts_with("/") || net::target_path(target) != "/callback") {
      request->respond(404, {}, "");
      continue;
    }
    const std::string_view query = net::target_query(target);
    auto given = net::form_value(query, "state");
    // Checked before `error` and `token`, so a request without this sign-in's state can neither
    // end the wait nor store a token.
    if (!given || !same_state(*given, *state)) {
      request->respond(400, {{"Content-Type", "text/plain; charset=UTF-8"}}, "Requête refusée.");
      continue;
    }
    if (auto error = net::form_value(query, "error")) {
      request->respond(403, kHtml, page("Connexion non aboutie", "Revenez dans Zentoria pour en savoir plus."));
      return std::unexpected(refusal_code(*error));
    }
    auto token = net::form_value(query, "token");
    // A blank token is no token: the real callback may still come.
    if (!token || base::trim(*token).empty()) {
      request->respond(400, {}, "");
      continue;
    }
    // Saved before the answer goes out, so the browser shows success only once the token is
    // stored.
    if (!save_signed_in_token(*token, options.gateway.session_dir)) {
      request->respond(500, kHtml, page("Connexion non aboutie", "Revenez dans Zentoria pour en savoir plus."));
      return std::unexpected(std::string("login_failed"));
    }
    request->respond(200, kHtml, page("Connexion réussie", "Vous pouvez fermer cet onglet et revenir dans Zentoria."));
    return session_status(true, options.gateway.session_dir);
  }
}

core::Result session_login(core::AppState& state, const LoginOptions& options) {
  auto status = login_task(options);
  // A failed sign-in leaves the online flag and the window as they were.
  if (!status) return std::unexpected(status.error());
  // Its outcome is not used here; what it stores (token, admin flag, profile) stays.
  if (status->connected) (void)refresh_session_task(options.gateway, options.refresh_timeout);
  // Uses the status from before the refresh, so a failed refresh does not put the application
  // offline.
  state.online = status->connected;
  if (options.focus_main) options.focus_main();
  return session_state_json(state, options.gateway);
}

}  // namespace zentoria::account

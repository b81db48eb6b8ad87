#pragma once

#include "account/gateway.h"
#include "account/session_files.h"
#include "core/app_state.h"
#include "core/command.h"
#include "net/loopback_server.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::account {

// Set by session_login_cancel; cleared when a sign-in begins and taken by its waiting loop.
inline std::atomic<bool> LOGIN_CANCELLED{false};

// What a sign-in needs from outside; `current()` is the program's.
struct LoginOptions {
  GatewayContext gateway = GatewayContext::current();
  std::chrono::milliseconds deadline{300000};
  // The wait for the next request, so a cancel or the deadline is seen within it.
  std::chrono::milliseconds slice{500};
  std::chrono::milliseconds refresh_timeout{15000};
  // Opens the sign-in page in the browser without waiting for the outcome.
  std::function<void(const std::string& url)> open_page;
  std::function<void()> focus_main;
  // Starts the callback server (bind_loopback in the program).
  std::function<std::expected<net::LoopbackServer, std::string>()> bind = [] { return net::bind_loopback(); };

  static LoginOptions current();
};

// 24 random bytes as 48 lowercase hexadecimal digits; nullopt when no secure generator works.
std::optional<std::string> make_login_state();

// {base}/desktop/connexion?port=…&state=…&device=…&platform=linux&version=…
std::string login_page_url(std::string_view base, std::uint16_t port, std::string_view state,
                           std::string_view device);

// The "login_refused:{code}" text for the site's refusal code, or "login_refused" for a code
// that is not 1 to 40 of [a-z_] (the empty code gives "login_refused:").
std::string refusal_code(std::string_view error);

// The blocking sign-in: a loopback server, the sign-in page opened, then the wait for the
// browser's callback. Fails with "login_failed", "login_timeout", "login_cancelled" or a refusal.
std::expected<SessionStatus, std::string> login_task(const LoginOptions& options = LoginOptions::current());

// The body of session_login: the task, then the refresh, the online flag and the window brought
// to the front; answers the session state.
core::Result session_login(core::AppState& state, const LoginOptions& options = LoginOptions::current());

}  // namespace zentoria::account

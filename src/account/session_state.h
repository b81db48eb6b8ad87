#pragma once

#include "account/gateway.h"
#include "core/app_state.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zentoria::account {

// What the session commands need from outside; `current()` is the program's.
struct SessionServices {
  GatewayContext gateway = GatewayContext::current();
  std::chrono::milliseconds refresh_timeout{15000};
  // Stops the running pipeline job on sign-out.
  std::function<void(const core::SharedSlot& job)> cancel_job;

  static SessionServices current();
};

// The answer shared by the session commands: connected, reason, online, device and, when
// connected, profile and admin.
nlohmann::json session_state_json(const core::AppState& state, const GatewayContext& ctx = GatewayContext::current());

struct RefreshOutcome {
  enum class Kind {
    Accepted,     // token, admin flag and profile updated
    Unavailable,  // no verdict; the stored session is left as it was
    Code,         // `code`: "signed_out" or "session_expired"
    Superseded,   // a sign-out or a new sign-in happened meanwhile: nothing was stored
    NotStored,    // accepted, but the new token could not be written: no verdict, online unchanged
  };
  Kind kind = Kind::Unavailable;
  std::string code;
  // The session generation the refresh began under.
  std::uint64_t generation = 0;
};

// The blocking refresh exchange with the service, for a worker thread.
RefreshOutcome refresh_session_task(const GatewayContext& ctx = GatewayContext::current(),
                                    std::chrono::milliseconds timeout = std::chrono::seconds(15));

// Sets the online flag from a refresh outcome, unless the session changed since it began.
void apply_refresh_online(core::AppState& state, const RefreshOutcome& outcome);

// The body of session_refresh: the task, the online flag, the state with `checkedAt`.
nlohmann::json session_refresh(core::AppState& state, const SessionServices& services = SessionServices::current());

// The body of session_logout: the job cancelled, the session cleared, online off.
nlohmann::json session_logout(core::AppState& state, const SessionServices& services = SessionServices::current());

// Stores the token of a new sign-in. Like a sign-out it starts a new session generation, so a
// refresh still in flight from before stores nothing.
std::expected<void, std::string> save_signed_in_token(std::string_view token, const std::filesystem::path& dir);

// Bumped by every sign-out and every sign-in.
std::uint64_t session_generation();

}  // namespace zentoria::account

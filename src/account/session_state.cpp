/*
 * Carries the session through its changes: a refresh with the service, a sign-out and the storing
 * of a new sign-in. A generation counter ties each refresh to the session it began with, and one
 * mutex makes the comparison of that counter and the file changes a single step. A refresh has two
 * parts, the exchange and then the online flag, and both compare the counter, since a sign-out can
 * fall between them. The answers are built from the stored files and flags, not from the service's
 * reply.
 */
#include "account/session_state.h"

#include "account/session_files.h"
#include "base/clock.h"
#include "clips/job.h"

#include <atomic>
#include <mutex>

namespace zentoria::account {

namespace {

using nlohmann::json;

// Held only while the session files or the online flag change, never across the network.
std::mutex g_session_mutex;
// Raised under the mutex but also read without it, hence atomic. Example: a refresh starts at 4, a
// sign-out makes it 5, and the refresh then finds 5 != 4 and stores nothing.
std::atomic<std::uint64_t> g_generation{0};

}  // namespace

SessionServices SessionServices::current() {
  SessionServices services;
  services.cancel_job = [](const core::SharedSlot& job) { clips::cancel_job(job); };
  return services;
}

std::uint64_t session_generation() { return g_generation.load(); }

json session_state_json(const core::AppState& state, const GatewayContext& ctx) {
  SessionStatus status = session_status(state.online.load(), ctx.session_dir);
  json answer{
      {"connected", status.connected},
      {"reason", status.reason},
      {"online", status.online},
      {"device", ctx.device.substr(0, 8)},
  };
  if (status.connected) {
    auto profile = read_profile(ctx.session_dir);
    // A missing profile and one that is not an object both become null, so the key is present
    // whenever the session is connected.
    answer["profile"] = profile && profile->is_object() ? *profile : json(nullptr);
    answer["admin"] = ADMIN.load();
  }
  return answer;
}

RefreshOutcome refresh_session_task(const GatewayContext& ctx, std::chrono::milliseconds timeout) {
  RefreshOutcome outcome;
  // Read before the token is looked at: in the reverse order, a sign-out and a sign-in in between
  // would give the old session the new number.
  outcome.generation = g_generation.load();
  auto stale = [&] { return g_generation.load() != outcome.generation; };
  auto finish = [&](RefreshOutcome::Kind kind, std::string code = {}) {
    outcome.kind = kind;
    outcome.code = std::move(code);
    return outcome;
  };

  if (!read_session_token(ctx.session_dir)) return finish(RefreshOutcome::Kind::Code, "signed_out");

  GatewayContext limited = ctx;
  limited.timeout = timeout;
  auto answer = gateway_request("POST", ctx.api_url("/session"),
                                json{{"deviceId", ctx.device}, {"platform", "linux"}}, std::nullopt, limited);
  if (!answer) {
    const GatewayError& error = answer.error();
    // Only 401, 402 and 403 count as a refusal of the session; a 404, a 500 or a lost connection
    // leaves it stored.
    if (error.is_transport() || error.status < 401 || error.status > 403)
      return finish(RefreshOutcome::Kind::Unavailable);
    std::lock_guard lock(g_session_mutex);
    // The refusal was about the session the refresh began with, not a newer one.
    if (stale()) return finish(RefreshOutcome::Kind::Superseded);
    clear_session(ctx.session_dir);
    return finish(RefreshOutcome::Kind::Code, "session_expired");
  }

  const json& data = *answer;
  const json* token = data.is_object() && data.contains("token") ? &data["token"] : nullptr;
  if (!token || !token->is_string()) return finish(RefreshOutcome::Kind::Unavailable);

  // Taken after the exchange and kept to the end, so no sign-out can come between the check and
  // the writes.
  std::lock_guard lock(g_session_mutex);
  if (stale()) return finish(RefreshOutcome::Kind::Superseded);
  // A token that cannot be stored gives no verdict: the session on disk is the old one.
  if (!save_session_token(token->get<std::string>(), ctx.session_dir)) return finish(RefreshOutcome::Kind::NotStored);
  // Only a JSON true grants it: a missing flag, 1 or "true" all give false.
  bool admin = false;
  if (auto caps = data.find("capabilities"); caps != data.end() && caps->is_object())
    if (auto flag = caps->find("admin"); flag != caps->end()) admin = *flag == json(true);
  ADMIN = admin;
  if (auto profile = data.find("profile"); profile != data.end() && profile->is_object())
    (void)save_profile(*profile, ctx.session_dir);
  return finish(RefreshOutcome::Kind::Accepted);
}

void apply_refresh_online(core::AppState& state, const RefreshOutcome& outcome) {
  std::lock_guard lock(g_session_mutex);
  // Superseded needs no case of its own, as the counter only rises and so differs here.
  if (g_generation.load() != outcome.generation || outcome.kind == RefreshOutcome::Kind::NotStored) return;
  state.online = outcome.kind == RefreshOutcome::Kind::Accepted;
}

json session_refresh(core::AppState& state, const SessionServices& services) {
  RefreshOutcome outcome = refresh_session_task(services.gateway, services.refresh_timeout);
  apply_refresh_online(state, outcome);
  json answer = session_state_json(state, services.gateway);
  if (outcome.kind == RefreshOutcome::Kind::Code) answer["reason"] = outcome.code;
  answer["checkedAt"] = base::now_secs();
  return answer;
}

json session_logout(core::AppState& state, const SessionServices& services) {
  // The job first: it must not go on under a session that is being removed.
  if (services.cancel_job) services.cancel_job(state.job);
  {
    std::lock_guard lock(g_session_mutex);
    ++g_generation;
    clear_session(services.gateway.session_dir);
    state.online = false;
  }
  return session_state_json(state, services.gateway);
}

std::expected<void, std::string> save_signed_in_token(std::string_view token, const std::filesystem::path& dir) {
  std::lock_guard lock(g_session_mutex);
  // Raised even if the write then fails, so an older refresh is dropped either way.
  ++g_generation;
  return save_session_token(token, dir);
}

}  // namespace zentoria::account

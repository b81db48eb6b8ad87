/*
 * Checks what a session refresh, a sign-out and the account commands leave behind: the JSON
 * answer, the token and profile files, the online flag in state and the global ADMIN. Most tests
 * store a session, let the gateway or a loopback server answer, then compare these. A refusal with
 * 401, 402 or 403 clears the session, an answer without a usable token keeps it, and a new token
 * replaces the old one. State and the globals outlive a row of a case table, so the rows set them
 * again themselves.
 */
#include "account/account_commands.h"
#include "account/login.h"
#include "account/session_files.h"
#include "account/session_state.h"
#include "app/dispatch.h"
#include "base/child.h"
#include "base/json_file.h"
#include "clips/job.h"
#include "net/loopback_server.h"

#include "account_fixture.h"
#include "file_limit.h"
#include "page_call.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace fs = std::filesystem;
using namespace zentoria;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const std::string kDevice = std::string(64, 'e');
constexpr const char* kRoute = "/api/desktop/v1/session";

class SessionTest : public test::AccountFixture {
 protected:
  // Tests with a case table call this again for each row, to start from fresh files and an empty
  // request log. The macro passes on a fatal failure of the base set-up, which by itself would
  // only end the inner function.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AccountFixture::SetUp());
    state.online = false;
  }
  // ADMIN is a global, so a value left set would carry over into the next test.
  void TearDown() override { account::ADMIN = false; }

  // The base is a parameter so that a test can aim at its own server instead of the gateway, and
  // cancel_job is a hook that a test can wrap to observe the moment of the call.
  account::SessionServices services(const std::string& base) const {
    account::SessionServices s;
    s.gateway = {base, session, kDevice, 30s};
    s.refresh_timeout = 30s;
    s.cancel_job = [](const core::SharedSlot& slot) { clips::cancel_job(slot); };
    return s;
  }

  // Gives the raw text, which can differ from the profile in an answer: a stored "[1,2]" stays on
  // disk while the answer's member is null.
  std::optional<std::string> profile_file() const { return base::read_file(account::profile_path(session)); }

  core::AppState state;
};

}  // namespace

// There are three verdicts. A refusal deletes token and profile and ends admin; an answer without
// a usable token keeps what is stored, admin included, but reports offline; an accepted answer
// stores the token, sets admin anew and goes online.
TEST_F(SessionTest, RefreshOutcomes) {
  const json new_session = {{"data",
                             {{"token", "jeton-neuf"},
                              {"capabilities", {{"admin", true}}},
                              {"profile", {{"name", "Nouveau"}, {"email", "n@example.test"}}}}}};
  struct Case {
    const char* name;
    bool token = true;
    std::string profile_before = R"({"name":"Avant"})";
    bool admin_before = false;
    std::optional<test::ScriptedAnswer> answer;  // nullopt: the stand-in's own route
    // Expected
    std::string reason;
    bool online = false;
    // Doubles as the expected connected: a row with no token afterwards expects a signed-out
    // answer.
    std::optional<std::string> token_after;
    std::optional<std::string> profile_after;  // profile.json's text
    json profile_member = json();              // when connected
    bool admin = false;
    std::size_t requests = 1;
  };
  test::ScriptedAnswer hang;
  hang.hang_up = true;
  // A refusal is a refusal whatever becomes of its body.
  auto odd_body = [](int status, bool stall) {
    // The status arrives before the body breaks off or hangs. That is enough for 401 or 403, but a
    // 200 needs its body for the token, so a cut one gives no verdict.
    test::ScriptedAnswer a{.status = status, .body = R"({"error":{"code":"expired"}})"};
    (stall ? a.stall_body : a.cut_body) = true;
    return a;
  };
  // Expected profile texts have sorted keys, as nlohmann's default object keeps them: the answer
  // gives name then email, the file has email first. Admin must be the boolean true; the string
  // "true" turns a previous admin off.
  const Case cases[] = {
      {.name = "401, body cut", .answer = odd_body(401, false), .reason = "session_expired"},
      {.name = "403, body stalls", .answer = odd_body(403, true), .reason = "session_expired"},
      {.name = "success, body cut", .answer = odd_body(200, false), .reason = "connecté",
       .token_after = "ancien-jeton", .profile_after = R"({"name":"Avant"})", .profile_member = {{"name", "Avant"}}},
      {.name = "no session", .token = false, .profile_before = "", .reason = "signed_out", .requests = 0},
      {.name = "no answer", .admin_before = true, .answer = hang, .reason = "connecté",
       .token_after = "ancien-jeton", .profile_after = R"({"name":"Avant"})", .profile_member = {{"name", "Avant"}},
       .admin = true},
      {.name = "401 clears the session", .answer = test::ScriptedAnswer{.status = 401}, .reason = "session_expired"},
      {.name = "402 clears the session", .answer = test::ScriptedAnswer{.status = 402}, .reason = "session_expired"},
      {.name = "403 clears the session", .admin_before = true,
       .answer = test::ScriptedAnswer{.status = 403, .json = json{{"error", {{"code", "revoked"}}}}},
       .reason = "session_expired"},
      {.name = "500 keeps it", .answer = test::ScriptedAnswer{.status = 500}, .reason = "connecté",
       .token_after = "ancien-jeton", .profile_after = R"({"name":"Avant"})", .profile_member = {{"name", "Avant"}}},
      {.name = "404 keeps it", .answer = test::ScriptedAnswer{.status = 404}, .reason = "connecté",
       .token_after = "ancien-jeton", .profile_after = R"({"name":"Avant"})", .profile_member = {{"name", "Avant"}}},
      {.name = "unreadable body", .answer = test::ScriptedAnswer{.status = 200, .body = "<html>"},
       .reason = "connecté", .token_after = "ancien-jeton", .profile_after = R"({"name":"Avant"})",
       .profile_member = {{"name", "Avant"}}},
      {.name = "no token in the answer",
       .answer = test::ScriptedAnswer{.status = 200, .json = json{{"data", {{"profile", {{"name", "Autre"}}}}}}},
       .reason = "connecté", .token_after = "ancien-jeton", .profile_after = R"({"name":"Avant"})",
       .profile_member = {{"name", "Avant"}}},
      {.name = "token not a string",
       .answer = test::ScriptedAnswer{.status = 200, .json = json{{"data", {{"token", 5}}}}}, .reason = "connecté",
       .token_after = "ancien-jeton", .profile_after = R"({"name":"Avant"})", .profile_member = {{"name", "Avant"}}},
      {.name = "new token, admin and profile", .answer = test::ScriptedAnswer{.status = 200, .json = new_session},
       .reason = "connecté", .online = true, .token_after = "jeton-neuf",
       .profile_after = R"({"email":"n@example.test","name":"Nouveau"})",
       .profile_member = {{"name", "Nouveau"}, {"email", "n@example.test"}}, .admin = true},
      {.name = "admin as a string is not admin; no profile keeps the old one", .admin_before = true,
       .answer = test::ScriptedAnswer{.status = 200,
                                      .json = json{{"data", {{"token", "t2"}, {"capabilities", {{"admin", "true"}}}}}}},
       .reason = "connecté", .online = true, .token_after = "t2", .profile_after = R"({"name":"Avant"})",
       .profile_member = {{"name", "Avant"}}},
      {.name = "a stored profile that is an array reads as null", .profile_before = "[1,2]",
       .answer = test::ScriptedAnswer{.status = 200, .json = json{{"data", {{"token", "t3"}}}}}, .reason = "connecté",
       .online = true, .token_after = "t3", .profile_after = "[1,2]", .profile_member = nullptr},
      {.name = "the stand-in's own answer", .reason = "connecté", .online = true, .token_after = "ancien-jeton",
       .profile_after = R"({"email":"camille@example.test","image":"https://example.test/avatar.png","name":"Camille Martin"})",
       .profile_member = {{"name", "Camille Martin"}, {"email", "camille@example.test"},
                          {"image", "https://example.test/avatar.png"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.token) account::save_session_token("ancien-jeton", session);
    if (!c.profile_before.empty()) std::ofstream(account::profile_path(session)) << c.profile_before;
    account::ADMIN = c.admin_before;
    // Starts online, so the rows that expect false prove that the refresh cleared the flag.
    state.online = true;
    if (c.answer) gw->script("POST", kRoute, {*c.answer});

    auto here = services(gw->base());
    here.refresh_timeout = 2s;  // a stalled body ends the exchange
    json answer = account::session_refresh(state, here);

    const bool connected = c.token_after.has_value();
    EXPECT_EQ(answer["connected"], connected);
    EXPECT_EQ(answer["reason"], c.reason);
    EXPECT_EQ(answer["online"], c.online);
    EXPECT_EQ(state.online, c.online);
    EXPECT_EQ(answer["device"], "eeeeeeee");
    EXPECT_TRUE(answer["checkedAt"].is_number_unsigned());
    EXPECT_GT(answer["checkedAt"].get<std::uint64_t>(), 1'600'000'000u);
    if (connected) {
      EXPECT_EQ(answer["profile"], c.profile_member);
      EXPECT_EQ(answer["admin"], c.admin);
    } else {
      EXPECT_FALSE(answer.contains("profile"));
      EXPECT_FALSE(answer.contains("admin"));
      EXPECT_FALSE(account::ADMIN);
    }
    EXPECT_EQ(account::read_session_token(session), c.token_after);
    EXPECT_EQ(profile_file(), c.profile_after);
    // A failed refresh is not tried again within the call, and without a stored token nothing is
    // sent.
    EXPECT_EQ(gw->requests(kRoute).size(), c.requests);
  }
}

// An accepted refresh whose new token cannot be written gives no verdict: the stored session and
// the online flag stay as they were.
TEST_F(SessionTest, RefreshThatCannotStoreItsToken) {
  account::save_session_token("ancien-jeton", session);
  // Both values are tried because the flag must be left alone here, not set to false as it is
  // after a 500 in RefreshOutcomes.
  for (bool online : {true, false}) {
    SCOPED_TRACE(online);
    gw->script("POST", kRoute,
               {test::ScriptedAnswer{.status = 200, .json = json{{"data", {{"token", "un-jeton-bien-plus-long"}}}}}});
    state.online = online;
    // The comparisons are made inside the lambda and leave it as a return code, 0 when session and
    // flag were kept.
    int code = test::run_on_full_disk([&] {
      json answer = account::session_refresh(state, services(gw->base()));
      bool kept = answer["reason"] == "connecté" && answer["connected"] == true && answer["online"] == online &&
                  state.online == online;
      return kept ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    // The token is neither emptied nor partly overwritten. The second pass relies on it too, as
    // nothing is saved again in between.
    EXPECT_EQ(account::read_session_token(session), "ancien-jeton");
  }
}

TEST_F(SessionTest, RefreshRequest) {
  // The surrounding blanks and the line break must not reach the header, which is expected as
  // "Bearer jeton".
  account::save_session_token("  jeton \n", session);
  (void)account::session_refresh(state, services(gw->base()));
  auto requests = gw->requests(kRoute);
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  auto names = r.header_names();
  // Gives the index of a header, or the number of headers if it is missing.
  auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(pos("authorization"), pos("x-device-id"));
  EXPECT_LT(pos("x-device-id"), pos("x-app-version"));
  EXPECT_LT(pos("x-app-version"), pos("content-type"));
  // Closes the chain: with each position below the next and this last one below the count, none of
  // the four headers can be missing.
  EXPECT_LT(pos("content-type"), static_cast<long>(names.size()));
  EXPECT_EQ(r.header("authorization"), "Bearer jeton");
  EXPECT_EQ(r.header("x-device-id"), kDevice);
  EXPECT_EQ(r.header("x-app-version"), "0.5.168");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(json::parse(r.body), (json{{"deviceId", kDevice}, {"platform", "linux"}}));
}

// The service is our own loopback server here, so the test decides when the refresh's answer
// comes: after a sign-out or a new sign-in that happened while it was in flight.
TEST_F(SessionTest, LateRefreshStoresNothing) {
  enum class Meanwhile { sign_out, sign_in };
  struct Case {
    const char* name;
    Meanwhile meanwhile;
    int status;
    std::optional<std::string> token_after;
    bool online_after;
  };
  const json renewed = {
      {"data", {{"token", "renouvelé"}, {"capabilities", {{"admin", true}}}, {"profile", {{"name", "Old"}}}}}};
  const Case cases[] = {
      {"sign-out, then an accepted refresh", Meanwhile::sign_out, 200, std::nullopt, false},
      {"new sign-in, then an accepted refresh", Meanwhile::sign_in, 200, "du-navigateur", true},
      {"new sign-in, then a refusal of the old token", Meanwhile::sign_in, 401, "du-navigateur", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    account::save_session_token("ancien", session);
    account::save_profile(json{{"name", "Avant"}}, session);
    auto service = net::bind_loopback();
    ASSERT_TRUE(service);
    const std::string base = "http://127.0.0.1:" + std::to_string(service->port());
    // The refresh runs on a thread of its own because this one has to play the server and answer
    // it.
    auto refresh = std::async(std::launch::async, [&] { return account::session_refresh(state, services(base)); });
    // Once the request is here, the refresh has already read the old token, so what follows
    // happens while it is in flight.
    auto request = service->next(30s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->target(), kRoute);
    // The sign-out has to return while the refresh is still unanswered; if it waited for it, the
    // test would stall until the refresh timed out.
    if (c.meanwhile == Meanwhile::sign_out) {
      (void)account::session_logout(state, services(base));
    } else {
      account::save_signed_in_token("du-navigateur", session);
      state.online = true;
    }
    request->respond(static_cast<std::uint16_t>(c.status), {{"Content-Type", "application/json"}},
                     c.status == 200 ? renewed.dump() : "{}");
    json answer = refresh.get();

    EXPECT_EQ(account::read_session_token(session), c.token_after);
    // After a new sign-in the answer reports connected even when the old token was refused with
    // 401, since that verdict concerns a token no longer stored.
    EXPECT_EQ(answer["connected"], c.token_after.has_value());
    EXPECT_EQ(state.online, c.online_after);
    // The accepted answer carries admin true, so this fails if its capabilities are applied late.
    EXPECT_FALSE(account::ADMIN);
    if (c.token_after) {
      EXPECT_EQ(account::read_profile(session), (json{{"name", "Avant"}}));
    } else {
      EXPECT_FALSE(fs::exists(account::profile_path(session)));
    }
  }
}

TEST_F(SessionTest, SignOutCancelsTheRunningJob) {
  struct Case {
    const char* name;
    bool job;
  };
  for (const Case c : {Case{"job running", true}, Case{"no job", false}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    clips::JOB_CANCELLED = false;
    account::save_session_token("jeton", session);
    account::save_profile(json{{"name", "Camille"}}, session);
    account::ADMIN = true;
    state.online = true;
    if (c.job) {
      // A node child stands in for the pipeline run that holds the job slot.
      auto child = base::Child::spawn({.program = "node", .args = {"-e", "setInterval(() => {}, 1000)"}});
      // The timer keeps node running until it is killed, so the wait below sees the signal sent by
      // the cancel.
      ASSERT_TRUE(child) << child.error();
      state.job->child.emplace(std::move(*child));
    }
    bool session_present_at_cancel = false;
    auto s = services(gw->base());
    // Wraps the real cancel to note whether the token file still exists at that moment. The hook
    // is expected to run in the row without a job as well.
    s.cancel_job = [&](const core::SharedSlot& slot) {
      session_present_at_cancel = fs::exists(account::session_token_path(session));
      clips::cancel_job(slot);
    };

    json answer = account::session_logout(state, s);

    EXPECT_EQ(answer, (json{{"connected", false}, {"reason", "non connecté"}, {"online", false}, {"device", "eeeeeeee"}}));
    EXPECT_TRUE(session_present_at_cancel);  // the job goes before the session files
    EXPECT_FALSE(fs::exists(account::session_token_path(session)));
    EXPECT_FALSE(fs::exists(account::profile_path(session)));
    EXPECT_FALSE(account::ADMIN);
    EXPECT_FALSE(state.online);
    // The flag is raised only when there was a job to cancel; the row without one must leave it
    // false.
    EXPECT_EQ(clips::JOB_CANCELLED.load(), c.job);
    if (c.job) {
      std::lock_guard lock(state.job->mutex);
      ASSERT_TRUE(state.job->child);  // the job end takes it out, not the cancel
      EXPECT_EQ(state.job->child->wait().signal, SIGKILL);
      // The rows share state, and a new SetUp does not empty the slot, so the row without a job
      // depends on this reset.
      state.job->child.reset();
    }
  }
  clips::JOB_CANCELLED = false;
}

// Calls the commands by name through the dispatcher, so their bodies must be installed first. They
// are given no services object and find the session through account::session_dir(), which is why
// the token is saved there.
TEST_F(SessionTest, CommandsThatAnswerAtOnce) {
  core::CommandBodies bodies;
  account::add_account_commands(bodies);
  app::install_command_bodies(std::move(bodies));
  auto call = [](const std::string& name, json args) {
    test::Answer a = test::dispatch_at_once(name, std::move(args));
    return std::pair{a.ok, std::move(a.value)};
  };

  // The program's own session folder: below the temporary XDG_DATA_HOME.
  account::save_session_token("jeton", account::session_dir());
  auto [ok, value] = call("session_state", json::object());
  EXPECT_TRUE(ok);
  EXPECT_EQ(value["connected"], true);
  EXPECT_EQ(value["reason"], "connecté");
  EXPECT_EQ(value["device"], account::device_id().substr(0, 8));

  // Cleared first so that the check shows the command setting it, and again afterwards because it
  // is a global.
  account::LOGIN_CANCELLED = false;
  std::tie(ok, value) = call("session_login_cancel", json::object());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(value.is_null());
  EXPECT_TRUE(account::LOGIN_CANCELLED);
  account::LOGIN_CANCELLED = false;

  // The first two paths lack a leading slash. "//evil.example" has one, but in a URL reference two
  // slashes introduce a host name, so it would lead away from the site.
  for (const char* path : {"", "tableau", "//evil.example"}) {
    SCOPED_TRACE(path);
    std::tie(ok, value) = call("open_site_browser", json{{"path", path}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "adresse refusée");
  }

  std::tie(ok, value) = call("session_logout", json::object());
  EXPECT_TRUE(ok);
  EXPECT_EQ(value["connected"], false);
  EXPECT_FALSE(account::read_session_token(account::session_dir()));
}

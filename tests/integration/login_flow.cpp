/*
 * Runs the desktop sign-in against a fake gateway and checks what the browser, the caller and the
 * session folder each end up with. Most tests start login_task on its own thread, take the sign-in
 * address from page(), read the port and state out of it, and then play the browser by calling the
 * loopback callback themselves. The others call session_login directly, which adds the session
 * refresh and the window focus on success. The address passes between threads under a mutex, and
 * the cancel flag is a global that the fixture clears before each test. The result is read with
 * task.get() before the port is checked, because the port is expected closed only once the task
 * has returned.
 */
#include "account/browser.h"
#include "account/login.h"
#include "account/session_files.h"
#include "account/session_state.h"
#include "net/http_client.h"
#include "net/loopback_server.h"

#include "account_fixture.h"
#include "raw_http_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace zentoria;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// 64 characters, of which the session answer shows only the first eight ("dddddddd" in the
// end-to-end test).
const std::string kDevice = std::string(64, 'd');

class LoginTest : public test::AccountFixture {
 protected:
  void SetUp() override {
    // A fatal failure in the base only returns from the base function, so the macro is what stops
    // this one too.
    ASSERT_NO_FATAL_FAILURE(AccountFixture::SetUp());
    // The flag belongs to the process, not to the fixture, so a value left by one test would
    // otherwise be seen by the next.
    account::LOGIN_CANCELLED = false;
  }

  account::GatewayContext ctx() const { return {gw->base(), session, kDevice, 30s}; }

  // Options whose browser only hands the sign-in page to the test.
  account::LoginOptions options() {
    // The callbacks capture this, so the fixture must outlive the task. It does even when an
    // ASSERT returns early, since the destructor of a future from std::async waits for the task to
    // end.
    account::LoginOptions o;
    o.gateway = ctx();
    // May run on the task's thread while the test waits in page(), hence the lock around the store
    // and the wake-up after it.
    o.open_page = [this](const std::string& url) {
      std::lock_guard lock(m_mutex);
      m_page = url;
      m_cv.notify_all();
    };
    // A plain int is enough: the tests read it only after session_login has returned.
    o.focus_main = [this] { ++focused; };
    return o;
  }

  // The sign-in page once the task opened it (its server listens from then on).
  std::string page() {
    // Taking the address empties m_page, so a test that signs in several times waits for the new
    // page instead of reading the old port and state again. An address stored before the call is
    // found at once, as the predicate is checked before waiting. After 30 seconds without a page
    // the result is empty, and query_member then throws out_of_range, which fails the test.
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, 30s, [&] { return !m_page.empty(); });
    std::string url = std::exchange(m_page, std::string());
    return url;
  }
  // An absent name gives an empty string; for the port, std::stoi then throws and the test fails
  // there.
  static std::string query_member(const std::string& url, const std::string& name) {
    return net::form_value(net::target_query(url.substr(url.find('?'))), name).value_or("");
  }

  // A transport failure is recorded as a test failure and yields a default response, so the caller
  // can go on to its own checks without touching an error value.
  static net::HttpResponse get(std::uint16_t port, const std::string& target, const std::string& method = "GET") {
    net::HttpRequest r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(port) + target;
    // Keeps the status and body those of the addressed server itself rather than of a page it
    // might redirect to.
    r.follow_redirects = false;
    r.timeout = 30s;
    auto answer = net::http_request(r);
    EXPECT_TRUE(answer) << target << ": " << (answer ? "" : answer.error().message);
    return answer ? *answer : net::HttpResponse{};
  }

  // Only a failed connect counts as closed. An error of another kind, such as one after the
  // connection was made, returns false, since something was still listening.
  static bool port_closed(std::uint16_t port) {
    net::HttpRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/callback";
    r.timeout = 30s;
    auto answer = net::http_request(r);
    return !answer && answer.error().kind == net::HttpError::Kind::connect;
  }

  int focused = 0;

 private:
  // Guards m_page; m_cv signals that it was filled.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::string m_page;
};

using LoginResult = std::expected<account::SessionStatus, std::string>;

}  // namespace

TEST_F(LoginTest, SignInPageAddress) {
  auto task = std::async(std::launch::async, [o = options()] { return account::login_task(o); });
  const std::string url = page();
  const std::string port = query_member(url, "port");
  const std::string state = query_member(url, "state");
  // Port and state differ from run to run, so they are read from the address and put back into the
  // expected text. The comparison thus pins the path, the order of the parameters and the fixed
  // values, while the form of the state is checked separately below.
  EXPECT_EQ(url, gw->base() + "/desktop/connexion?port=" + port + "&state=" + state + "&device=" + kDevice +
                     "&platform=linux&version=0.5.168");
  EXPECT_EQ(state.size(), 48u);
  EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);
  // No callback is sent here, so the flag is what ends the wait.
  account::LOGIN_CANCELLED = true;
  EXPECT_EQ(task.get().error(), "login_cancelled");
  EXPECT_TRUE(port_closed(static_cast<std::uint16_t>(std::stoi(port))));
}

TEST_F(LoginTest, StrayAndForgedCallbacksDoNotEndTheWait) {
  auto task = std::async(std::launch::async, [o = options()] { return account::login_task(o); });
  const std::string url = page();
  const auto port = static_cast<std::uint16_t>(std::stoi(query_member(url, "port")));
  const std::string state = query_member(url, "state");
  std::string forged = state;
  // Changes only the last of the 48 characters and keeps the length, so a check of the length or
  // of a prefix would not notice. A final 'f' becomes '0', and a final '0' becomes '1'.
  forged[47] = forged[47] == '0' ? '1' : '0';

  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // All of these go to the same running sign-in, so each later answer also shows that the earlier
  // requests did not end it. Another path, even one differing by a slash or a capital, gives 404;
  // a wrong, shortened or absent state gives 400 with a text; the right state without a usable
  // token gives 400 with an empty body. "%20%09" decodes to a space and a tab, which counts as no
  // token.
  const Case cases[] = {
      {"/favicon.ico", 404, ""},
      {"/callback/?state=" + state + "&token=t", 404, ""},
      {"/Callback?state=" + state + "&token=t", 404, ""},
      {"/callback?state=" + forged + "&token=t", 400, "Requête refusée."},
      {"/callback?state=" + state.substr(0, 47) + "&token=t", 400, "Requête refusée."},
      {"/callback?token=t", 400, "Requête refusée."},
      {"/callback?state=" + state, 400, ""},  // neither token nor error
      {"/callback?state=" + state + "&token=", 400, ""},
      {"/callback?state=" + state + "&token=%20%09", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto answer = get(port, c.target);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    if (!c.body.empty()) {
      EXPECT_EQ(answer.header("content-type"), "text/plain; charset=UTF-8");
    }
  }
  EXPECT_FALSE(fs::exists(account::session_token_path(session)));

  // Percent escapes are decoded before the comparison; the method is not looked at.
  std::string encoded;
  // Only the letter a is escaped: a state starting "a1f" goes out as "%611f" and must still match.
  for (char ch : state) encoded += ch == 'a' ? std::string("%61") : std::string(1, ch);
  // The plus sign and %20 both stand for a space, so the stored token reads "jeton du site".
  auto answer = get(port, "/callback?state=" + encoded + "&token=jeton+du%20site", "POST");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(answer.body.find("<h1>Connexion réussie</h1>"), std::string::npos);
  EXPECT_NE(answer.body.find("<title>Zentoria</title>"), std::string::npos);

  LoginResult result = task.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->connected);
  EXPECT_TRUE(result->online);
  EXPECT_EQ(account::read_session_token(session), "jeton du site");
  EXPECT_TRUE(port_closed(port));
}

TEST_F(LoginTest, RefusalsEndTheSignIn) {
  struct Case {
    std::string query;  // after the state
    std::string result;
  };
  // The code is passed on after the colon only if it is made of lowercase letters and underscores
  // and is at most 40 characters long: 40 times 'a' passes, 41 does not. A capital or a hyphen
  // reduces the result to the bare "login_refused", while an empty code passes and leaves nothing
  // after the colon.
  const Case cases[] = {
      {"&error=private_key_unavailable", "login_refused:private_key_unavailable"},
      {"&error=", "login_refused:"},
      {"&error=Access_denied", "login_refused"},
      {"&error=access-denied", "login_refused"},
      {"&error=" + std::string(40, 'a'), "login_refused:" + std::string(40, 'a')},
      {"&error=" + std::string(41, 'a'), "login_refused"},
      {"&token=jeton&error=access_denied", "login_refused:access_denied"},  // the refusal wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // A refusal ends the sign-in and closes its port, so each case needs a new task with its own
    // port and state.
    auto task = std::async(std::launch::async, [o = options()] { return account::login_task(o); });
    const std::string url = page();
    const auto port = static_cast<std::uint16_t>(std::stoi(query_member(url, "port")));
    auto answer = get(port, "/callback?state=" + query_member(url, "state") + c.query);
    EXPECT_EQ(answer.status, 403);
    EXPECT_NE(answer.body.find("<h1>Connexion non aboutie</h1>"), std::string::npos);
    EXPECT_NE(answer.body.find("<p>Revenez dans Zentoria pour en savoir plus.</p>"), std::string::npos);
    LoginResult result = task.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.result);
    // Matters most for the last case, where a token came along with the error and must not be
    // kept.
    EXPECT_FALSE(fs::exists(account::session_token_path(session)));
    EXPECT_TRUE(port_closed(port));
  }
}

// A token that cannot be stored is no sign-in: the browser is told, the wait ends.
TEST_F(LoginTest, TokenThatCannotBeStored) {
  fs::remove_all(session);
  fs::create_directories(session.parent_path());
  // A regular file at this path makes it impossible to create anything beneath it, even for root,
  // whom permission bits would not stop.
  std::ofstream(session) << "a file where the session folder goes";
  auto task = std::async(std::launch::async, [o = options()] { return account::login_task(o); });
  const std::string url = page();
  const auto port = static_cast<std::uint16_t>(std::stoi(query_member(url, "port")));
  auto answer = get(port, "/callback?state=" + query_member(url, "state") + "&token=jeton");
  // The browser can get a 500 here only because the token is written before the answer is sent.
  EXPECT_EQ(answer.status, 500);
  EXPECT_NE(answer.body.find("<h1>Connexion non aboutie</h1>"), std::string::npos);
  LoginResult result = task.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "login_failed");
  EXPECT_TRUE(port_closed(port));
  fs::remove(session);
}

TEST_F(LoginTest, CancelAndTimeOut) {
  struct Case {
    const char* name;
    std::chrono::milliseconds deadline;
    bool cancel;
    std::string result;
  };
  const Case cases[] = {
      {"cancelled", 300s, true, "login_cancelled"},
      {"timed out", 50ms, false, "login_timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options();
    // The 300 seconds keep the cancelled case from ending by time out, and the 50 milliseconds end
    // the other with no help. page() still works if that task is already over, because the address
    // stays in m_page until taken.
    o.deadline = c.deadline;
    auto task = std::async(std::launch::async, [o] { return account::login_task(o); });
    const auto port = static_cast<std::uint16_t>(std::stoi(query_member(page(), "port")));
    // Raised only once the page is open: a flag set before the sign-in starts is dropped, as
    // EarlierCancelDoesNotStopTheNextSignIn shows.
    if (c.cancel) account::LOGIN_CANCELLED = true;
    LoginResult result = task.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.result);
    EXPECT_FALSE(account::LOGIN_CANCELLED);  // taken by the loop
    EXPECT_TRUE(port_closed(port));
  }
}

TEST_F(LoginTest, NoServerNoBrowser) {
  auto o = options();
  // Fails before there is a port to put in an address, so no page may be opened. The bind message
  // stays inside: the caller gets only "login_failed".
  o.bind = [] { return std::expected<net::LoopbackServer, std::string>(std::unexpected("bind: Address in use")); };
  bool opened = false;
  o.open_page = [&](const std::string&) { opened = true; };
  core::AppState state;
  core::Result answer = account::session_login(state, o);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "login_failed");
  EXPECT_FALSE(opened);
  EXPECT_EQ(focused, 0);
}

TEST_F(LoginTest, EarlierCancelDoesNotStopTheNextSignIn) {
  account::LOGIN_CANCELLED = true;
  auto task = std::async(std::launch::async, [o = options()] { return account::login_task(o); });
  const std::string url = page();
  auto answer = get(static_cast<std::uint16_t>(std::stoi(query_member(url, "port"))),
                    "/callback?state=" + query_member(url, "state") + "&token=jeton");
  // Had the old flag been kept, the task would have ended with "login_cancelled" instead of
  // answering.
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(task.get());
}

// The whole road: the fake browser opens the stand-in's sign-in page, follows its redirect to
// the callback, and the command body refreshes the session and brings the window forward.
TEST_F(LoginTest, SessionLoginEndToEnd) {
  test::TempDir bin;
  const fs::path log = bin / "runs.jsonl";
  account::OpenServices open = xdg_open_services(bin, log);
  open.launch.env.set("FAKE_XDG_OPEN_MODE", "browse");

  gw->set_state(json{{"account", {{"profile", {{"name", "Camille"}}}, {"admin", true}}}});
  auto o = options();
  std::promise<void> opened;
  o.open_page = [&](const std::string& url) {
    // The thread gets its own copies of url and open, since it runs on after open_page returns. It
    // holds opened by reference, which is valid only because the test waits for it below.
    std::thread([url, open, &opened] {
      EXPECT_TRUE(account::open_external(url, "login.open", open));
      opened.set_value();
    }).detach();
  };
  core::AppState state;
  core::Result answer = account::session_login(state, o);
  // Comes before the first ASSERT, as an early return would destroy the promise and the temporary
  // folder while the thread may still use them.
  opened.get_future().wait();
  ASSERT_TRUE(answer) << answer.error();

  json signin = gw->state()["signin"]["last"];
  EXPECT_EQ(signin["device"], kDevice);
  EXPECT_EQ(signin["platform"], "linux");
  EXPECT_EQ(signin["version"], "0.5.168");
  const std::string token = signin["token"];
  // The token the gateway issued is the one on disk, so it came through the redirect unchanged.
  EXPECT_EQ(account::read_session_token(session), token);
  struct stat st{};
  ASSERT_EQ(::stat(account::session_token_path(session).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The refresh went out with the new token and stored what the service said.
  auto refreshes = gw->requests("/api/desktop/v1/session");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].header("authorization"), "Bearer " + token);
  // Name and admin come from the state given to the gateway above, so they show that the refresh
  // was really used.
  EXPECT_EQ(*answer, (json{{"connected", true},
                           {"reason", "connecté"},
                           {"online", true},
                           {"device", "dddddddd"},
                           {"profile", {{"name", "Camille"}}},
                           {"admin", true}}));
  EXPECT_TRUE(state.online);
  EXPECT_EQ(focused, 1);

  // What the browser saw at the end of the redirect.
  std::ifstream in(log);
  json browsed;
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a line that is not JSON gives a discarded value, for which contains()
    // is false, so it is skipped. If several lines match, the last one counts.
    json j = json::parse(line, nullptr, false);
    if (j.contains("browsed")) browsed = j;
  }
  EXPECT_EQ(browsed.value("status", 0), 200);
  EXPECT_NE(browsed.value("body", "").find("Connexion réussie"), std::string::npos);
  // A find result of 0 means the address starts with this text: the browser ended on the loopback
  // callback, not on the gateway's page.
  EXPECT_EQ(browsed.value("url", "").find("http://127.0.0.1:"), 0u);
  // The admin account of this test is reflected in a global, which is put back so that later tests
  // do not inherit it.
  account::ADMIN = false;
}

TEST_F(LoginTest, SessionLoginFailureLeavesTheWindowAlone) {
  gw->set_state(json{{"signin", {{"outcome", "error"}, {"error", "account_locked"}}}});
  auto o = options();
  o.open_page = [this](const std::string& url) {
    // Detached and never waited for, so it captures nothing but its own copy of url. Its response
    // is ignored, as the test judges the sign-in by what session_login returns.
    std::thread([url] {
      net::HttpRequest r;
      r.url = url;  // the stand-in's page redirects to the callback, followed like a browser
      r.timeout = 30s;
      (void)net::http_request(r);
    }).detach();
  };
  core::AppState state;
  core::Result answer = account::session_login(state, o);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "login_refused:account_locked");
  EXPECT_EQ(focused, 0);
  EXPECT_FALSE(state.online);
  // A refused sign-in has no token to refresh with, so the session service must not be called.
  EXPECT_TRUE(gw->requests("/api/desktop/v1/session").empty());
}

// Two hundred connections trickling bytes at the callback port do not keep the browser's
// callback from being read and answered.
TEST_F(LoginTest, SlowConnectionsDoNotShutOutTheCallback) {
  auto task = std::async(std::launch::async, [o = options()] { return account::login_task(o); });
  const std::string url = page();
  const auto port = static_cast<std::uint16_t>(std::stoi(query_member(url, "port")));
  // Keeps the connections open until the test ends; closing them would take away the load being
  // tested.
  std::vector<std::unique_ptr<test::RawHttpClient>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<test::RawHttpClient>(port, 30));
    slow.back()->send_bytes("G");
  }
  // Every connection has now sent "GE", an unfinished request line, and showed progress twice, so
  // the server can neither answer it nor see it as wholly silent.
  for (auto& c : slow) c->send_bytes("E");
  auto answer = get(port, "/callback?state=" + query_member(url, "state") + "&token=jeton");
  EXPECT_EQ(answer.status, 200);
  LoginResult result = task.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->connected);
}

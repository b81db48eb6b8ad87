// Account connection against the stand-in service: TikTok through the loopback callback (with the
// fake browser or the test playing it) and the other platforms through the site's page.
#include "account/browser.h"
#include "account/session_files.h"
#include "net/http_client.h"
#include "publish/account_connection.h"

#include "account_fixture.h"
#include "raw_http_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace zentoria;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kPublication = "/api/desktop/v1/publication";

// A missing parameter reads as an empty string, so a caller cannot tell it from an empty one.
std::string param(const std::string& url, const std::string& name) {
  return net::form_value(net::target_query(url), name).value_or("");
}

// Redirects stay unfollowed by default because tiktok_callback needs the 302 itself, for its
// Location header. A transport failure is recorded as a non-fatal test failure and gives an empty
// response, so the caller goes on to its own checks.
net::HttpResponse get(const std::string& url, bool follow = false) {
  net::HttpRequest r;
  r.url = url;
  r.follow_redirects = follow;
  r.timeout = 30s;
  auto answer = net::http_request(r);
  EXPECT_TRUE(answer) << url << ": " << (answer ? "" : answer.error().message);
  return answer ? *answer : net::HttpResponse{};
}

// Two kinds of browser are offered: recording() notes the addresses so that the test can answer
// for TikTok, browsing() lets a separate process follow them. The list of opened addresses is not
// emptied during a test, so the index given to opened() counts across all connections made with
// recording() in that test.
class ConnectionTest : public test::AccountFixture {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns from that function alone; the macro stops here
    // too, before the context is built on a half-made fixture.
    ASSERT_NO_FATAL_FAILURE(AccountFixture::SetUp());
    ctx = signed_in_context(tmp.path(), "jeton-connexion");
  }

  // Options whose browser only hands each opened address to the test.
  publish::ConnectOptions recording() {
    publish::ConnectOptions o;
    o.gateway = ctx;
    // With start() this runs on the connection's thread while the test waits in opened(), hence
    // the lock and the notification. It reports success at once, as a launcher that has handed the
    // address over would.
    o.open = [this](const std::string& url) -> std::expected<void, std::string> {
      std::lock_guard lock(m_mutex);
      m_opened.push_back(url);
      m_cv.notify_all();
      return {};
    };
    o.signed_link = [this](std::string_view path) { return account::web_session_url(path, ctx); };
    return o;
  }

  // The n-th address opened (1-based), once it was.
  std::string opened(std::size_t n) {
    std::unique_lock lock(m_mutex);
    // The predicate is checked before sleeping, so an address pushed earlier is not missed. After
    // 30 s without one the result is an empty string instead of a hang.
    m_cv.wait_for(lock, 30s, [&] { return m_opened.size() >= n; });
    return m_opened.size() >= n ? m_opened[n - 1] : std::string();
  }
  std::size_t opened_count() {
    std::lock_guard lock(m_mutex);
    return m_opened.size();
  }

  // Options whose browser is dev/bin/xdg-open browsing the address, TikTok's site played by the
  // stand-in; each run is logged to `log`.
  publish::ConnectOptions browsing(const fs::path& log) {
    auto services = xdg_open_services(bin, log);
    services.launch.env.set("FAKE_XDG_OPEN_MODE", "browse");
    services.launch.env.set("FAKE_BROWSER_MAP", "https://www.tiktok.com=" + gw->base());
    // The fake browser waits for our page, which comes only once the opening returned.
    services.launch.settle = 300ms;
    publish::ConnectOptions o;
    o.gateway = ctx;
    // The services are captured by value because the options outlive this function.
    o.open = [services](const std::string& url) { return account::open_external(url, "publish.connect", services); };
    o.signed_link = [this](std::string_view path) { return account::web_session_url(path, ctx); };
    return o;
  }

  // What the fake browser saw: the page it was left on.
  static json browsed(const fs::path& log) {
    // The log belongs to another process, so it is reread from the top every 10 ms. A half-written
    // line parses as discarded instead of throwing, is skipped, and is seen whole in a later
    // round. After 30 s the result is null, which the caller catches with is_object().
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) {
        json j = json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("browsed")) return j;
      }
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }

  // Plays TikTok for an opened authorize address: the callback it would send the browser to.
  std::string tiktok_callback(const std::string& authorize) {
    auto answer = get(gw->base() + authorize.substr(std::string("https://www.tiktok.com").size()));
    EXPECT_EQ(answer.status, 302);
    return answer.header("location").value_or("");
  }

  static std::uint16_t callback_port(const std::string& authorize) {
    std::string redirect = param(authorize, "redirect_uri");
    const std::string prefix = "http://localhost:";
    EXPECT_EQ(redirect.rfind(prefix, 0), 0u) << redirect;
    return static_cast<std::uint16_t>(std::stoi(redirect.substr(prefix.size())));
  }

  // The IPv4 address is spelled out so that the request cannot land on the IPv6 server, which
  // CallbacksThatDoNotEndTheWait asks separately.
  static net::HttpResponse call_back(std::uint16_t port, const std::string& target) {
    return get("http://127.0.0.1:" + std::to_string(port) + target);
  }

  static std::string page_title(const std::string& body) {
    // The title is found by the end of the heading's inline style, a marker of 8 characters, which
    // is the 8 skipped below. If that style changes in the page, this returns an empty string and
    // the title checks fail.
    auto start = body.find("1.5rem\">");
    auto end = body.find("</h1>");
    if (start == std::string::npos || end == std::string::npos) return "";
    return body.substr(start + 8, end - start - 8);
  }

  test::TempDir tmp;
  // Kept apart from tmp: this one holds the fake launcher, tmp the session and the logs.
  test::TempDir bin;
  account::GatewayContext ctx;

 private:
  // Guards m_opened, which connection threads fill while the test thread reads it.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_opened;
};

using Connect = std::future<core::Result>;

// Everything is captured by copy, since callers pass temporaries such as recording() that are gone
// before the thread is done. The async policy matters as well: a deferred call would not run until
// get(), and opened() would wait for an address nobody opens.
Connect start(const std::string& platform, const publish::ConnectOptions& o, json pages = nullptr) {
  return std::async(std::launch::async, [=] { return publish::connect_account(platform, pages, o); });
}

}  // namespace

// Here connect_account blocks the test thread, and the fake browser's process brings the callback.
// The declined case also passes a "done" text, to show that it is used for success alone and the
// cancelled page keeps its own title.
TEST_F(ConnectionTest, TikTokWithTheFakeBrowser) {
  struct Case {
    const char* what;
    json authorize;  // the authorize page's script
    json pages;
    std::string title;
    std::string error;  // empty: connected
  };
  const Case cases[] = {
      {"agreed", json::object(), {{"done", "C'est fait"}}, "C'est fait", ""},
      {"declined", {{"outcome", "error"}}, {{"done", "C'est fait"}}, "Connexion TikTok annulée", "cancelled"},
      {"refused", {{"outcome", "error"}, {"error", "server_error"}}, nullptr, "Connexion TikTok non aboutie",
       "TikTok a refusé : server_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gw->reset();
    gw->set_state({{"connection", {{"accounts", json::array()}, {"offered", json::array()}, {"pending", json::object()},
                                   {"authorize", c.authorize}, {"lastExchange", nullptr}}}});
    const fs::path log = tmp / (std::string(c.what) + ".log");
    // browsing() sets the launcher up again in the same directory for each case, so the previous
    // one goes first. In the first round there is nothing to remove, which fs::remove does not
    // treat as an error.
    fs::remove(bin / "xdg-open");
    auto result = publish::connect_account("tiktok", c.pages, browsing(log));
    json page = browsed(log);
    ASSERT_TRUE(page.is_object());
    // The browser gets 200 for a declined or refused connection too; the outcome shows in the
    // page's title.
    EXPECT_EQ(page["status"], 200);
    const std::string body = page["body"];
    EXPECT_NE(body.find("<p style=\"color:#a8a59c\">Vous pouvez fermer cet onglet et revenir dans Zentoria.</p>"),
              std::string::npos);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ((*result)["account"]["platform"], "tiktok");
      EXPECT_EQ(page_title(body), c.title);
      EXPECT_EQ(gw->state()["connection"]["lastExchange"]["verifierMatched"], true);
      auto exchange = gw->requests(std::string(kPublication) + "/tiktok/echange");
      ASSERT_EQ(exchange.size(), 1u);
      json sent = json::parse(exchange[0].body);
      // PKCE allows a verifier of 43 to 128 characters.
      EXPECT_EQ(sent["codeVerifier"].get<std::string>().size(), 96u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(page_title(body), c.title);
      // A callback that carries an error must not lead to an exchange.
      EXPECT_TRUE(gw->requests(std::string(kPublication) + "/tiktok/echange").empty());
    }
    auto begun = gw->requests(std::string(kPublication) + "/tiktok/debut");
    ASSERT_EQ(begun.size(), 1u);
    json sent = json::parse(begun[0].body);
    const std::string redirect = sent["redirectUri"];
    EXPECT_EQ(redirect.rfind("http://localhost:", 0), 0u);
    EXPECT_TRUE(redirect.ends_with("/callback/"));
    EXPECT_EQ(sent["codeChallenge"].get<std::string>().size(), 64u);
  }
}

// The connection waits on its own thread while the test sends it requests that must be answered
// without ending it. The right callback comes last and shows that the wait survived them all.
TEST_F(ConnectionTest, CallbacksThatDoNotEndTheWait) {
  auto connect = start("tiktok", recording());
  const std::string authorize = opened(1);
  ASSERT_EQ(authorize.rfind("https://www.tiktok.com/", 0), 0u) << authorize;
  const auto port = callback_port(authorize);
  const std::string state = param(authorize, "state");
  std::string forged = state;
  // Changes one character whatever it was: "0ab" becomes "1ab" and "7ab" becomes "0ab". The length
  // stays right, so the content alone is what gets refused.
  forged[0] = forged[0] == '0' ? '1' : '0';

  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // The path is judged first, so a right state under /callback/extra still gives 404. With a good
  // path, a missing or different state gives 400 and a text. The last case has the right state but
  // neither code nor error: it gets an empty 400 and the wait goes on.
  const Case cases[] = {
      {"/favicon.ico", 404, ""},
      {"/callback/extra?state=" + state + "&code=c", 404, ""},
      {"/callback?code=c", 400, "Requête refusée."},
      {"/callback/?state=" + forged + "&code=c", 400, "Requête refusée."},
      {"/callback?state=" + state, 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto answer = call_back(port, c.target);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  // A target that would read as another host's address.
  test::RawHttpClient raw(port, 30);
  ASSERT_TRUE(raw.connected());
  raw.send_bytes("GET @evil.example/callback?state=" + state + "&code=c HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(raw.read_all().rfind("HTTP/1.1 404", 0), 0u);
  // Waiting 0 s polls without blocking; a ready future would mean that one of the requests above
  // ended the connection.
  EXPECT_FALSE(connect.wait_for(0s) == std::future_status::ready);

  // The IPv6 server answers on the same port.
  net::HttpRequest six;
  six.url = "http://[::1]:" + std::to_string(port) + "/favicon.ico";
  six.timeout = 30s;
  auto v6 = net::http_request(six);
  ASSERT_TRUE(v6) << v6.error().message;
  EXPECT_EQ(v6->status, 404);

  // Then the right callback, the code as TikTok hands it out.
  const std::string back = tiktok_callback(authorize);
  // The Location is a full address; what is sent is its path and query, from "/callback/" on.
  auto done = call_back(port, back.substr(back.find("/callback/")));
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(page_title(done.body), "Compte TikTok connecté");
  auto result = connect.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["account"]["handle"], "@camille.enclips");
  // Once the connection is over its port must be closed. get() would not do here, since it records
  // a failed request as a test failure.
  EXPECT_FALSE(net::http_request({.url = "http://127.0.0.1:" + std::to_string(port) + "/callback", .timeout = 5s}));
}

// The page is answered after the exchange, so the browser sees its failure, under the caller's
// "failed" text with the HTML escaped. The error returned is the message from the service's body.
TEST_F(ConnectionTest, ExchangeFailureAndBothErrorAndCode) {
  gw->script_json("POST", std::string(kPublication) + "/tiktok/echange", 400,
                  {{"error", {{"message", "code TikTok expiré"}}}});
  auto connect = start("tiktok", recording(), {{"failed", "Raté <b>"}});
  const std::string authorize = opened(1);
  const std::string back = tiktok_callback(authorize);
  auto page = call_back(callback_port(authorize), back.substr(back.find("/callback/")));
  EXPECT_EQ(page_title(page.body), "Raté &lt;b&gt;");
  EXPECT_EQ(connect.get().error(), "code TikTok expiré");

  // `error` is read before `code`.
  auto second = start("tiktok", recording());
  const std::string again = opened(2);
  auto refused = call_back(callback_port(again),
                           "/callback?code=c&error=access_denied&state=" + param(again, "state"));
  EXPECT_EQ(page_title(refused.body), "Connexion TikTok annulée");
  EXPECT_EQ(second.get().error(), "cancelled");
}

TEST_F(ConnectionTest, CancelTimeOutAndASecondConnection) {
  // A cancel sent before a connection starts does not cancel it.
  ++publish::CONNECT_GENERATION;
  auto first = start("tiktok", recording());
  // Only the waiting loop answers callbacks, and it looks at the counter first.
  EXPECT_EQ(call_back(callback_port(opened(1)), "/favicon.ico").status, 404);
  EXPECT_FALSE(first.wait_for(0s) == std::future_status::ready);
  const auto cancelled_at = std::chrono::steady_clock::now();
  core::CommandBodies bodies;
  publish::add_connection_commands(bodies);
  // The cancel goes through the command table, as a caller of the application would send it. at()
  // throws if the command was not registered.
  EXPECT_EQ(std::get<core::ValueBody>(bodies.at("publish_connect_cancel"))(core::Args(json::object())), json(nullptr));
  EXPECT_EQ(first.get().error(), "cancelled");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cancelled_at);
  std::cout << "cancel took " << took.count() << " ms\n";
  EXPECT_LT(took, 5s);  // well under a second; the bound only catches a wait that ignores it

  // A newer connection ends the waiting one; another platform leaves it alone.
  auto older = start("tiktok", recording());
  // Waiting for this address fixes the order. Without it the newer connection might start first
  // and be the one that gets ended.
  const std::string older_url = opened(2);
  auto newer = start("tiktok", recording());
  const std::string newer_url = opened(3);
  EXPECT_EQ(older.get().error(), "cancelled");
  // Called on the test thread, as this platform has no callback to wait for.
  auto youtube = publish::connect_account("youtube", nullptr, recording());
  ASSERT_TRUE(youtube) << youtube.error();
  EXPECT_FALSE(newer.wait_for(0s) == std::future_status::ready);
  const std::string back = tiktok_callback(newer_url);
  call_back(callback_port(newer_url), back.substr(back.find("/callback/")));
  EXPECT_TRUE(newer.get());

  auto o = recording();
  // Nobody calls back, so the deadline ends the wait, with an error distinct from "cancelled".
  o.deadline = 50ms;
  EXPECT_EQ(publish::connect_account("tiktok", nullptr, o).error(), "timeout");
}

// The bind functions are replaced to play ports that are taken. A try binds IPv4 on a free port,
// then IPv6 on that same port. If the second fails, binding IPv6 on port 0 tells a taken port,
// worth another try, from a machine without IPv6, where IPv4 alone is enough. An empty error means
// the servers came up, so the connection runs into its deadline.
TEST_F(ConnectionTest, CallbackServerPorts) {
  struct Case {
    const char* what;
    int v6_fails_for;  // tries whose IPv6 bind fails; -1 always
    bool v6_works;
    bool v4_fails;
    std::string error;
    int v4_binds;
  };
  // For "taken twice", tries 1 and 2 fail on IPv6 and the third succeeds, hence 3 IPv4 binds. A
  // port that is never free on both gives up after 20, while a failing IPv4 bind is not retried.
  const Case cases[] = {
      {"both families at once", 0, true, false, "", 1},
      {"port taken on ::1 twice", 2, true, false, "", 3},
      {"no IPv6 loopback", -1, false, false, "", 1},
      {"never free on both", -1, true, false, "connexion TikTok impossible : réessayez", 20},
      {"no IPv4 server", 0, true, true, "connexion impossible : réessayez", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gw->clear_requests();
    auto o = recording();
    // Shared, because the functions are copied along with the options: a plain int captured by
    // value would leave the test reading its own untouched copy.
    auto v4_binds = std::make_shared<int>(0);
    o.bind_v4 = [=]() -> std::expected<net::LoopbackServer, std::string> {
      ++*v4_binds;
      if (c.v4_fails) return std::unexpected(std::string("bind: refusé"));
      return net::bind_loopback();
    };
    o.bind_v6 = [=](std::uint16_t port) -> std::expected<net::LoopbackServer, std::string> {
      if (port == 0) {
        if (!c.v6_works) return std::unexpected(std::string("socket: pas d'IPv6"));
        return net::bind_loopback_v6(0);
      }
      // The count already includes the current try, since IPv4 is bound first.
      if (c.v6_fails_for < 0 || *v4_binds <= c.v6_fails_for) return std::unexpected(std::string("bind: pris"));
      return net::bind_loopback_v6(port);
    };
    o.deadline = 100ms;
    auto result = publish::connect_account("tiktok", nullptr, o);
    EXPECT_EQ(*v4_binds, c.v4_binds);
    EXPECT_EQ(result.error(), c.error.empty() ? "timeout" : c.error);
    // The start route is asked only once the servers listen.
    EXPECT_EQ(gw->requests(std::string(kPublication) + "/tiktok/debut").size(), c.error.empty() ? 1u : 0u);
  }
}

TEST_F(ConnectionTest, StartAnswersChecked) {
  const std::string route = std::string(kPublication) + "/tiktok/debut";
  const std::pair<json, std::string> cases[] = {
      {{{"data", {{"state", "s"}}}}, "adresse TikTok absente"},
      {{{"data", "https://www.tiktok.com/x"}}, "adresse TikTok absente"},
      {{{"data", {{"authorizeUrl", "https://www.tiktok.com/x"}}}}, "état de connexion absent"},
      {{{"data", {{"authorizeUrl", 5}, {"state", 5}}}}, "adresse TikTok absente"},
      {{{"data", {{"authorizeUrl", "https://www.tiktok.com.evil.example/x"}, {"state", "s"}}}}, "adresse TikTok refusée"},
      {{{"data", {{"authorizeUrl", "http://www.tiktok.com/x"}, {"state", "s"}}}}, "adresse TikTok refusée"},
      {{{"data", {{"authorizeUrl", "https://www.tiktok.com/x y"}, {"state", "s"}}}}, "adresse TikTok refusée"},
      {{{"data", {{"authorizeUrl", "https://www.tiktok.com/x\n--y"}, {"state", "s"}}}}, "adresse TikTok refusée"},
      {{{"error", {{"message", "service TikTok en pause"}}}}, "service TikTok en pause"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body.dump());
    gw->script_json("POST", route, body.contains("error") ? 503 : 200, body);
    EXPECT_EQ(publish::connect_account("tiktok", nullptr, recording()).error(), error);
  }
  // All the options above record into the same list, so this one check covers every case.
  EXPECT_EQ(opened_count(), 0u);

  auto o = recording();
  // A directory without a session: the connection stops with a request to sign in.
  o.gateway.session_dir = tmp / "personne";
  EXPECT_EQ(publish::connect_account("tiktok", nullptr, o).error(), "connectez d'abord votre compte Zentoria");
  // The session is put back so that the unreachable address is the one thing wrong.
  o.gateway.session_dir = ctx.session_dir;
  o.gateway.base = "http://127.0.0.1:" + std::to_string(test::closed_port());
  EXPECT_EQ(publish::connect_account("tiktok", nullptr, o).error(),
            "pas de réseau : la publication demande une connexion internet");
}

// These platforms return as soon as the page is opened; there is no callback server and no account
// in the result.
TEST_F(ConnectionTest, OtherPlatformsOpenTheLinkedAccountsPage) {
  // Through the fake launcher: the signed address, as one argument.
  const fs::path log = tmp / "site.log";
  auto services = xdg_open_services(bin, log);
  publish::ConnectOptions o = recording();
  o.open = [services](const std::string& url) { return account::open_external(url, "publish.connect", services); };
  for (const char* platform : {"youtube", "facebook", "instagram"}) {
    SCOPED_TRACE(platform);
    auto result = publish::connect_account(platform, nullptr, o);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (json{{"opened", true}}));
  }
  std::ifstream in(log);
  int runs = 0;
  for (std::string line; std::getline(in, line);) {
    json run = json::parse(line);
    // The address must reach the launcher as one argument, its query unsplit.
    ASSERT_EQ(run["args"].size(), 1u);
    const std::string url = run["args"][0];
    EXPECT_EQ(url.rfind(gw->base() + "/desktop/session?", 0), 0u) << url;
    EXPECT_EQ(param(url, "next"), "/dashboard/reglages/comptes-lies");
    ++runs;
  }
  EXPECT_EQ(runs, 3);

  // Without a signed link: the plain page.
  auto plain = recording();
  plain.signed_link = [](std::string_view) { return std::optional<std::string>(); };
  ASSERT_TRUE(publish::connect_account("youtube", nullptr, plain));
  // Index 1 although three pages were opened before: those went through the launcher and were not
  // recorded.
  EXPECT_EQ(opened(1), gw->base() + "/dashboard/reglages/comptes-lies");
  auto spaced = recording();
  // A signed link with a space in it is dropped for the plain page; the connection still succeeds.
  spaced.signed_link = [this](std::string_view) { return std::optional<std::string>(gw->base() + "/x y"); };
  ASSERT_TRUE(publish::connect_account("youtube", nullptr, spaced));
  EXPECT_EQ(opened(2), gw->base() + "/dashboard/reglages/comptes-lies");

  // Refusals, nothing opened.
  const std::string comptes = std::string(kPublication) + "/comptes";
  gw->set_state({{"connection", {{"offered", json::array({"facebook"})}, {"accounts", json::array()},
                                 {"pending", json::object()}, {"authorize", json::object()}, {"lastExchange", nullptr}}}});
  EXPECT_EQ(publish::connect_account("youtube", nullptr, recording()).error(),
            "connexion indisponible pour cette plateforme");
  gw->script_json("GET", comptes, 200, {{"data", {{"connectUrls", {{"youtube", "https://evil.example/connect"}}}}}});
  EXPECT_EQ(publish::connect_account("youtube", nullptr, recording()).error(), "adresse de connexion refusée");
  gw->script_json("GET", comptes, 200, {{"data", {{"connectUrls", {{"youtube", gw->base() + "0/connect"}}}}}});
  EXPECT_EQ(publish::connect_account("youtube", nullptr, recording()).error(), "adresse de connexion refusée");
  // A value of the wrong type counts as a platform that is not offered, whereas a 404 on the
  // route, below, means that publishing as a whole is unavailable.
  gw->script_json("GET", comptes, 200, {{"data", {{"connectUrls", "youtube"}}}});
  EXPECT_EQ(publish::connect_account("youtube", nullptr, recording()).error(),
            "connexion indisponible pour cette plateforme");
  gw->script_json("GET", comptes, 404, json::object());
  EXPECT_EQ(publish::connect_account("instagram", nullptr, recording()).error(), "publication indisponible pour l'instant");
  gw->clear_requests();
  // Names must match exactly, case included. The requests were cleared just before, so the empty
  // list below shows that the refusal came without asking the service.
  for (const char* platform : {"TikTok", "YouTube", "twitter", ""}) {
    SCOPED_TRACE(platform);
    EXPECT_EQ(publish::connect_account(platform, nullptr, recording()).error(), "plateforme inconnue");
  }
  EXPECT_TRUE(gw->requests().empty());
  EXPECT_EQ(opened_count(), 2u);
}

/*
 * Links a publishing account in one of two ways. For TikTok it runs an authorization flow:
 * loopback servers are bound, the gateway gives an address to open, and the browser's callback is
 * matched by its state before its code is exchanged through the gateway. For the other platforms
 * it checks that the service offers them and opens a page of the site. Listener threads hand
 * callbacks to the connecting thread through a Channel, while the shared CONNECT_GENERATION
 * counter lets a newer TikTok connection or the cancel command end a running one.
 */
#include "publish/account_connection.h"

#include "account/browser.h"
#include "base/random.h"
#include "base/text.h"

#include <sodium.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zentoria::publish {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTikTokSite = "https://www.tiktok.com/";
constexpr std::string_view kLinkedAccounts = "/dashboard/reglages/comptes-lies";
// Returned both when the user refuses on TikTok's page and when the generation moves on, so
// callers see one outcome for the two.
const std::string kCancelled = "cancelled";

// The publication routes' call: the gateway's sentence, or the publishing one for no network.
std::expected<json, std::string> connection_call(std::string_view method, std::string_view path,
                                                 const std::optional<json>& body, const account::GatewayContext& ctx) {
  auto answer = account::gateway_call(method, ctx.api_url("/publication" + std::string(path)), body, ctx);
  if (answer) return std::move(*answer);
  return std::unexpected(answer.error().value_or("pas de réseau : la publication demande une connexion internet"));
}

// An address handed to the opener holds no control character and no white space, so it stays
// one address whatever the opener does with its argument.
bool openable(std::string_view url) {
  // Steps by decoded character rather than by byte, so a space that takes several UTF-8 bytes is
  // caught as well.
  for (std::size_t i = 0; i < url.size();) {
    std::size_t len = 1;
    char32_t c = base::decode_at(url, i, len);
    if (base::control_char(c) || base::unicode_space(c)) return false;
    i += len;
  }
  return !url.empty();
}

// Compared in constant time, so the answer's timing tells a forger nothing about the state.
bool same_state(std::string_view given, std::string_view expected) {
  // The sizes are compared first because sodium_memcmp reads the same number of bytes from both
  // sides.
  return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// The requests of every callback server, in the order they arrive.
class Channel {
 public:
  // Called from the listener threads. A request that arrives after close() is dropped here, so the
  // queue cannot fill again once it was emptied.
  void push(net::LoopbackRequest request) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    m_queue.push_back(std::move(request));
    m_changed.notify_all();
  }
  std::optional<net::LoopbackRequest> pop(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    // The predicate is tested under the lock, before waiting and at each wake-up, so a request
    // pushed earlier is not missed and a spurious wake-up does not reach front() on an empty
    // queue.
    if (!m_changed.wait_for(lock, wait, [&] { return !m_queue.empty(); })) return std::nullopt;
    net::LoopbackRequest request = std::move(m_queue.front());
    m_queue.pop_front();
    return request;
  }
  // Wakes nobody: the listeners find out by polling closed(), and the thread that pops is the one
  // whose scope closes the channel.
  void close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_queue.clear();
  }
  bool closed() {
    std::lock_guard lock(m_mutex);
    return m_closed;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<net::LoopbackRequest> m_queue;
  bool m_closed = false;
};

void forward_callbacks(net::LoopbackServer& server, Channel& channel) {
  // Short waits, so the thread sees the channel close soon after the connection ends.
  while (!channel.closed()) {
    if (auto request = server.next(50ms)) channel.push(std::move(*request));
  }
}

// The callback servers of one connection and their listener threads; leaving the scope closes
// the channel, ends the threads and then the servers, dropping what is still queued.
struct Callbacks {
  // Declared before the listeners and the channel, hence destroyed after them, since members go in
  // reverse order.
  std::vector<net::LoopbackServer> servers;
  Channel channel;
  std::vector<std::thread> listeners;

  // The threads keep references to the elements of `servers`, so that vector must not grow, shrink
  // or be cleared from here until they are joined. A connection that fails before this call has no
  // thread to join.
  void listen() {
    for (auto& server : servers) listeners.emplace_back(forward_callbacks, std::ref(server), std::ref(channel));
  }
  ~Callbacks() {
    // Closing has to come before joining: forward_callbacks loops until the channel is closed, so
    // the joins would otherwise wait forever.
    channel.close();
    for (auto& t : listeners) t.join();
  }
};

// One IPv4 server and, where the IPv6 loopback works, one on ::1 with the same port.
std::expected<std::uint16_t, std::string> start_servers(const ConnectOptions& options,
                                                        std::vector<net::LoopbackServer>& servers) {
  // The redirect names "localhost", which a browser may resolve to either loopback address, so
  // both should answer on one port. The system picks the port for IPv4 alone and it may be taken
  // on ::1; a new attempt then starts with another pick.
  for (int attempt = 0; attempt < 20; ++attempt) {
    servers.clear();
    auto v4 = options.bind_v4();
    if (!v4 || v4->port() == 0) return std::unexpected(std::string("connexion impossible : réessayez"));
    const std::uint16_t port = v4->port();
    servers.push_back(std::move(*v4));
    if (auto v6 = options.bind_v6(port)) {
      servers.push_back(std::move(*v6));
      return port;
    }
    // Tells the two reasons for the failure apart. If ::1 can be bound on a port of the system's
    // choice, only the wanted port was busy and another attempt is worthwhile; if not, the IPv4
    // server serves alone. The probing server is a temporary and closes at once.
    if (!options.bind_v6(0)) return port;  // no IPv6 loopback on this machine
  }
  servers.clear();
  return std::unexpected(std::string("connexion TikTok impossible : réessayez"));
}

void answer_page(net::LoopbackRequest& request, std::string_view title, std::string_view text) {
  ConnectPage page = connect_result_page(title, text);
  request.respond(page.status, page.headers, page.body);
}

core::Result tiktok_connection(const json& pages_json, const ConnectOptions& options) {
  const ConnectPages pages = ConnectPages::from_json(pages_json);
  // Taking a new number also cancels an earlier connection still waiting, which sees the mismatch
  // on its next turn of the loop. Each return below ends through the destructor of `callbacks`.
  const std::uint64_t generation = ++CONNECT_GENERATION;
  Callbacks callbacks;
  auto port = start_servers(options, callbacks.servers);
  if (!port) return std::unexpected(port.error());

  // Built after the servers, whose port it needs. The same text goes into both the start and the
  // exchange calls, and its path is one callback_target accepts.
  const std::string redirect = "http://localhost:" + std::to_string(*port) + "/callback/";
  // Kept in this function until the exchange: the start call carries only its hash, and the
  // verifier itself is sent later to show that both calls come from the same connection.
  auto verifier = base::random_hex(48);
  if (!verifier) return std::unexpected(std::string("connexion impossible : réessayez"));
  auto start = connection_call("POST", "/tiktok/debut",
                               json{{"codeChallenge", code_challenge(*verifier)}, {"redirectUri", redirect}},
                               options.gateway);
  if (!start) return std::unexpected(start.error());
  if (!start->is_object() || !start->contains("authorizeUrl") || !(*start)["authorizeUrl"].is_string())
    return std::unexpected(std::string("adresse TikTok absente"));
  if (!start->contains("state") || !(*start)["state"].is_string())
    return std::unexpected(std::string("état de connexion absent"));
  const std::string authorize = (*start)["authorizeUrl"].get<std::string>();
  const std::string state = (*start)["state"].get<std::string>();
  // The prefix ends with a slash, which closes the host name, so a longer host that merely begins
  // the same way is refused.
  if (!authorize.starts_with(kTikTokSite) || !openable(authorize))
    return std::unexpected(std::string("adresse TikTok refusée"));
  if (auto opened = options.open(authorize); !opened) return std::unexpected(opened.error());

  // The servers already accept connections at this point, so a callback that beats the threads
  // waits in its server's queue. The deadline counts from here, leaving out the time the start
  // call took.
  callbacks.listen();
  const auto deadline = Clock::now() + options.deadline;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return std::unexpected(std::string("timeout"));
    if (CONNECT_GENERATION.load() != generation) return std::unexpected(kCancelled);
    // The cast rounds down: with 0.4 ms left it gives 0, and the loop would spin on empty waits,
    // so one millisecond is added. The slice caps each wait so that a cancellation is noticed
    // before the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + 1ms;
    auto request = callbacks.channel.pop(std::min(options.slice, left));
    if (!request) continue;

    const std::string& target = request->target();
    // Stray requests, such as a browser asking for an icon, are answered and the wait goes on.
    if (!callback_target(target)) {
      request->respond(404, {}, "");
      continue;
    }
    auto given = connect_query_param(target, "state");
    // Checked before `error` and `code` are looked at, so a request without the right state can
    // neither end the connection nor have a code exchanged.
    if (!given || !same_state(*given, state)) {
      request->respond(400, {{"Content-Type", "text/plain; charset=utf-8"}}, "Requête refusée.");
      continue;
    }
    if (auto error = connect_query_param(target, "error")) {
      if (*error == "access_denied") {
        answer_page(*request, pages.cancelled, pages.back);
        return std::unexpected(kCancelled);
      }
      answer_page(*request, pages.failed, pages.back);
      return std::unexpected(tiktok_refusal(*error));
    }
    if (auto code = connect_query_param(target, "code")) {
      // The browser waits on its request while the service exchanges the code.
      auto exchanged = connection_call(
          "POST", "/tiktok/echange",
          json{{"code", *code}, {"codeVerifier", *verifier}, {"state", state}, {"redirectUri", redirect}},
          options.gateway);
      // The page is sent before either return, because leaving the function drops the request and
      // stops the servers. It shows the outcome of the exchange, not just the arrival of a code.
      answer_page(*request, exchanged ? pages.done : pages.failed, pages.back);
      if (!exchanged) return std::unexpected(exchanged.error());
      return json{{"account", exchanged_account(*exchanged)}};
    }
    // The state was right but neither an error nor a code came with it; the wait goes on until the
    // deadline.
    request->respond(400, {}, "");
  }
}

core::Result site_connection(std::string_view platform, const ConnectOptions& options) {
  auto checked = check_connect_url(platform, options);
  if (!checked) return std::unexpected(checked.error());
  // The connect address only proves the service offers the platform; the user finishes on the
  // site's linked-accounts page.
  auto link = options.signed_link ? options.signed_link(kLinkedAccounts) : std::nullopt;
  // The signed link is used only when there is one and it passes openable; otherwise the plain
  // address of the same page is opened.
  std::string address = link && openable(*link) ? *link : options.gateway.base + std::string(kLinkedAccounts);
  if (auto opened = options.open(address); !opened) return std::unexpected(opened.error());
  // Reports only that the page was opened: nothing here waits for the user to finish linking.
  return json{{"opened", true}};
}

}  // namespace

ConnectPages ConnectPages::from_json(const json& pages) {
  ConnectPages out;
  if (!pages.is_object()) return out;
  // A key that is missing or holds something other than a string leaves the slot at its default,
  // so partial translations still give a full set of texts.
  auto take = [&](const char* key, std::string& slot) {
    auto it = pages.find(key);
    if (it != pages.end() && it->is_string()) slot = it->get<std::string>();
  };
  take("done", out.done);
  take("failed", out.failed);
  take("cancelled", out.cancelled);
  take("back", out.back);
  return out;
}

ConnectOptions ConnectOptions::current() {
  ConnectOptions o;
  o.open = [](const std::string& url) { return account::open_external(url, "publish.connect"); };
  o.signed_link = [](std::string_view path) { return account::web_session_url(path); };
  return o;
}

std::string html_escape(std::string_view text) {
  // The ampersand goes first; replaced later, it would turn the "&lt;" made from "<" into
  // "&amp;lt;".
  std::string out = base::replace_all(text, "&", "&amp;");
  out = base::replace_all(out, "<", "&lt;");
  out = base::replace_all(out, ">", "&gt;");
  return base::replace_all(out, "\"", "&quot;");
}

// Both texts are cut to 200 characters before being escaped, so the cut cannot fall inside an
// entity such as "&quot;".
ConnectPage connect_result_page(std::string_view title, std::string_view text) {
  ConnectPage page;
  page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  page.body =
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
      "<title>Zentoria</title></head><body style=\"font-family:system-ui;background:#141312;color:#ecebe6;"
      "display:grid;place-items:center;min-height:100vh;margin:0;padding:16px;box-sizing:border-box\">"
      "<div dir=\"auto\" style=\"text-align:center;max-width:28rem\"><h1 style=\"font-size:1.5rem\">" +
      html_escape(base::first_chars(title, 200)) + "</h1><p style=\"color:#a8a59c\">" +
      html_escape(base::first_chars(text, 200)) + "</p></div></body></html>";
  return page;
}

std::optional<std::string> connect_query_param(std::string_view target, std::string_view name) {
  return net::form_value(net::target_query(target), name);
}

bool callback_target(std::string_view target) {
  // Only an origin-form target: "@host/callback" or "//host/callback" would read as another
  // host's address once put after "http://localhost".
  if (!target.starts_with("/") || target.starts_with("//")) return false;
  // The query is left out of the comparison: "/callback/?code=x" passes, while "/callback/x" does
  // not.
  std::string_view path = net::target_path(target);
  return path == "/callback" || path == "/callback/";
}

// Takes the account out of its wrapper when the answer has one; any other answer is passed on
// whole as the account.
json exchanged_account(const json& answer) {
  if (answer.is_object() && answer.contains("account")) return answer["account"];
  return answer;
}

// Hashes the verifier's characters as they stand, without decoding them first, and gives the
// 32-byte digest as 64 lowercase hex digits.
std::string code_challenge(std::string_view verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// The text comes from the callback's query, so it may hold any bytes once decoded; it is made
// valid UTF-8 before control characters are taken out.
std::string tiktok_refusal(std::string_view error) {
  return "TikTok a refusé : " + base::without_controls(base::lossy_utf8(error), 200);
}

std::expected<std::string, std::string> check_connect_url(std::string_view platform, const ConnectOptions& options) {
  // Besides refusing unknown platforms before any network call, this fixed list keeps "/" and "~",
  // which have a meaning in a JSON pointer, out of the one built below.
  if (platform != "youtube" && platform != "facebook" && platform != "instagram")
    return std::unexpected(std::string("plateforme inconnue"));
  auto accounts = connection_call("GET", "/comptes", std::nullopt, options.gateway);
  if (!accounts) return std::unexpected(accounts.error());
  const json::json_pointer pointer("/connectUrls/" + std::string(platform));
  // The order matters: each test relies on the one before it, and at() would throw on a missing
  // entry.
  if (!accounts->is_object() || !accounts->contains("connectUrls") || !(*accounts)["connectUrls"].is_object() ||
      !accounts->contains(pointer) || !accounts->at(pointer).is_string())
    return std::unexpected(std::string("connexion indisponible pour cette plateforme"));
  std::string url = accounts->at(pointer).get<std::string>();
  // The added slash makes the match end where the gateway's base ends, so a longer host name
  // sharing that beginning is refused.
  if (!url.starts_with(options.gateway.base + "/")) return std::unexpected(std::string("adresse de connexion refusée"));
  return url;
}

// Everything but TikTok goes to the site's way, where check_connect_url turns down the names it
// does not know.
core::Result connect_account(std::string_view platform, const json& pages, const ConnectOptions& options) {
  if (platform == "tiktok") return tiktok_connection(pages, options);
  return site_connection(platform, options);
}

void add_connection_commands(core::CommandBodies& bodies) {
  bodies["publish_connect"] = core::ValueBody([](const core::Args& args) -> core::Result {
    return connect_account(args.text("platform"), args.value("pages"));
  });
  bodies["publish_connect_cancel"] = core::ValueBody([](const core::Args&) -> core::Result {
    // Only moves the counter and returns at once; a waiting TikTok connection stops when its
    // current slice ends. With none waiting this has no effect, since the next connection takes a
    // number of its own.
    ++CONNECT_GENERATION;
    return nullptr;
  });
}

}  // namespace zentoria::publish

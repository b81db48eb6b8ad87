/*
 * Drives the gateway client against a scripted local server and checks both what goes out on the
 * wire and what becomes of each kind of answer. The fixture prepares a signed-in context in a
 * temporary folder; a test scripts the answers for a path, makes the call and reads the logged
 * requests back. gateway_request reports a failure in full, either as a transport error or as a
 * status with its parsed body. gateway_call turns the same failure into the message for the user,
 * or into nothing when the network failed. Where a test runs both against a script, it queues the
 * answer twice.
 */
#include "account/gateway.h"
#include "account/session_files.h"
#include "net/http_client.h"

#include "account_fixture.h"
#include "canned_server.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zentoria::account;
using zentoria::test::LoggedRequest;
using zentoria::test::ScriptedAnswer;
using zentoria::test::TempDir;
using zentoria::test::closed_port;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kRequestId = "123e4567-e89b-12d3-a456-426614174000";

// The headers this client is responsible for, in wire order.
std::vector<std::pair<std::string, std::string>> own_headers(const LoggedRequest& r) {
  // Headers that libcurl adds by itself, such as Host or Accept, are left out, so a change in them
  // breaks no test. Names are lowered because their case has no meaning in HTTP. Order and repeats
  // are kept, so a header sent twice would show.
  static const std::vector<std::string> kOwn = {"authorization", "x-device-id", "x-app-version", "x-request-id",
                                                "content-type"};
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : r.raw_headers) {
    std::string lowered = name;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
    if (std::find(kOwn.begin(), kOwn.end(), lowered) != kOwn.end()) out.emplace_back(lowered, value);
  }
  return out;
}

ScriptedAnswer answer(int status, std::string body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

}  // namespace

class Gateway : public zentoria::test::GatewayFixture {
 protected:
  void SetUp() override {
    // A fatal failure only leaves the function it happens in. The wrapper makes this set-up stop
    // as well when that of the base has failed.
    ASSERT_NO_FATAL_FAILURE(GatewayFixture::SetUp());
    // The blanks around the token are deliberate: the expected header is "Bearer tok-abc", which
    // shows that they are trimmed before sending.
    ctx = signed_in_context(tmp.path(), " tok-abc \n");
  }

  TempDir tmp;
  GatewayContext ctx;
};

TEST_F(Gateway, SessionHeadersInOrderOnTheWire) {
  gw->script_json("POST", "/api/desktop/v1/x", 200, {{"data", 1}});
  // Large enough that libcurl would otherwise ask for "100-continue".
  json body = {{"a", std::string(2000, 'x')}};
  auto r = gateway_request("POST", ctx.api_url("/x"), body, kRequestId, ctx);
  ASSERT_TRUE(r) << r.error().status;
  EXPECT_EQ(*r, 1);
  auto logged = gw->requests("/api/desktop/v1/x");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(own_headers(logged[0]), (std::vector<std::pair<std::string, std::string>>{
                                        {"authorization", "Bearer tok-abc"},
                                        {"x-device-id", ctx.device},
                                        {"x-app-version", "0.5.168"},
                                        {"x-request-id", kRequestId},
                                        {"content-type", "application/json"},
                                    }));
  EXPECT_EQ(logged[0].body, body.dump());
  EXPECT_FALSE(logged[0].header("expect"));

  // With neither a body nor a request id, both headers have to be absent and not sent empty.
  gw->script_json("GET", "/api/desktop/v1/y", 200, {{"data", 2}});
  ASSERT_TRUE(gateway_request("GET", ctx.api_url("/y"), std::nullopt, std::nullopt, ctx));
  logged = gw->requests("/api/desktop/v1/y");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(own_headers(logged[0]), (std::vector<std::pair<std::string, std::string>>{
                                        {"authorization", "Bearer tok-abc"},
                                        {"x-device-id", ctx.device},
                                        {"x-app-version", "0.5.168"},
                                    }));
  EXPECT_EQ(logged[0].method, "GET");
  EXPECT_EQ(logged[0].body, "");
}

TEST_F(Gateway, NoSessionIsASynthetic401WithoutTraffic) {
  // No file, only white space, and a text starting with "dpapi:" all count as not being signed in.
  const std::optional<std::string> contents[] = {std::nullopt, " \n\t", "dpapi:sealed"};
  for (const auto& content : contents) {
    SCOPED_TRACE(content.value_or("(no file)"));
    // Each case starts without a file, or the one for "(no file)" could find an earlier token.
    clear_session(ctx.session_dir);
    if (content) save_session_token(*content, ctx.session_dir);
    auto r = gateway_request("POST", ctx.api_url("/session"), json::object(), std::nullopt, ctx);
    ASSERT_FALSE(r);
    // The error looks like a refusal by the server and not like a lost network, so callers need no
    // separate path for a missing session.
    EXPECT_FALSE(r.error().is_transport());
    EXPECT_EQ(r.error().status, 401);
    EXPECT_EQ(r.error().body, json::parse(R"({"error":{"message":"connectez d'abord votre compte Zentoria"}})"));
    EXPECT_EQ(gateway_call("GET", ctx.api_url("/sons"), std::nullopt, ctx).error(),
              "connectez d'abord votre compte Zentoria");
  }
  // The log is read for all paths: not one of the calls above may have reached the server.
  EXPECT_TRUE(gw->requests().empty());
}

TEST_F(Gateway, SuccessAnswersItsData) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<json> data;  // nullopt: the synthetic 502
  };
  // Any body that is JSON succeeds, and null stands for a missing `data` member, even in an array
  // or a string. A body that is not JSON from end to end fails, including good JSON with text
  // after it.
  const Case cases[] = {
      {"data and more", 200, R"({"data":{"x":1},"other":2})", json{{"x", 1}}},
      {"object without data", 200, R"({"other":2})", json(nullptr)},
      {"array", 200, "[1,2]", json(nullptr)},
      {"string", 200, R"("s")", json(nullptr)},
      {"white space around", 201, " \n{\"data\":5}\n ", json(5)},
      {"redirect status not followed", 304, "", std::nullopt},
      {"empty", 200, "", std::nullopt},
      {"not json", 200, "<html>", std::nullopt},
      {"trailing text", 200, R"({"data":1} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw->script("GET", "/api/desktop/v1/d", {answer(c.status, c.body)});
    auto r = gateway_request("GET", ctx.api_url("/d"), std::nullopt, std::nullopt, ctx);
    if (c.data) {
      ASSERT_TRUE(r) << r.error().status;
      EXPECT_EQ(*r, *c.data);
    } else {
      ASSERT_FALSE(r);
      // The server did not send this status: the client puts 502 in place of the 200 or 304 whose
      // body it could not read.
      EXPECT_EQ(r.error().status, 502);
      EXPECT_EQ(gateway_message(r.error()), "réponse illisible du serveur");
    }
  }
}

// A text in error.message wins. Failing that, the status decides: 401 and 403 ask to reconnect,
// 404 says unavailable, and others name their number. In the 429 case the message is the number 5
// and not a text, so the status decides there too.
TEST_F(Gateway, FailureMessages) {
  struct Case {
    int status;
    std::string body;
    // Empty when the body is not JSON; valid JSON of another shape, such as [1], is still handed
    // on.
    std::optional<json> parsed;
    std::string message;
  };
  const Case cases[] = {
      {500, R"({"error":{"message":"panne du service","code":"down"}})",
       json::parse(R"({"error":{"message":"panne du service","code":"down"}})"), "panne du service"},
      {403, R"({"error":{"code":"forbidden"}})", json::parse(R"({"error":{"code":"forbidden"}})"),
       "connexion Zentoria refusée : reconnectez l'application"},
      {401, "<html>nope</html>", std::nullopt, "connexion Zentoria refusée : reconnectez l'application"},
      {404, "", std::nullopt, "publication indisponible pour l'instant"},
      {418, "", std::nullopt, "le serveur Zentoria a répondu 418"},
      {429, R"({"error":{"message":5,"retryAfter":30}})", json::parse(R"({"error":{"message":5,"retryAfter":30}})"),
       "le serveur Zentoria a répondu 429"},
      {400, "[1]", json::parse("[1]"), "le serveur Zentoria a répondu 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // One answer for gateway_request and one for gateway_call below.
    gw->script("POST", "/api/desktop/v1/f", {answer(c.status, c.body), answer(c.status, c.body)});
    auto r = gateway_request("POST", ctx.api_url("/f"), json::object(), std::nullopt, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, c.status);
    EXPECT_EQ(r.error().body, c.parsed);
    EXPECT_EQ(gateway_call("POST", ctx.api_url("/f"), json::object(), ctx).error(), c.message);
  }
}

TEST_F(Gateway, TransportFailures) {
  ScriptedAnswer hang_up;
  hang_up.hang_up = true;
  ScriptedAnswer too_slow;
  // Far longer than the 300 ms allowed in its case, so the client gives up first.
  too_slow.delay_ms = 20000;
  struct Case {
    const char* name;
    std::string base;
    std::optional<ScriptedAnswer> script;
    std::chrono::milliseconds timeout;
  };
  const Case cases[] = {
      {"closed port", "http://127.0.0.1:" + std::to_string(closed_port()), std::nullopt, std::chrono::seconds(30)},
      {"hang-up", gw->base(), hang_up, std::chrono::seconds(30)},
      {"no answer in time", gw->base(), too_slow, std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so the changed address and timeout do not leak into the next case.
    GatewayContext here = ctx;
    here.base = c.base;
    here.timeout = c.timeout;
    // The closed port has no script, as nothing sent there reaches this server.
    if (c.script) gw->script("GET", "/api/desktop/v1/t", {*c.script, *c.script});
    auto r = gateway_request("GET", here.api_url("/t"), std::nullopt, std::nullopt, here);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_transport());
    auto call = gateway_call("GET", here.api_url("/t"), std::nullopt, here);
    ASSERT_FALSE(call);
    // No message at all is how a caller tells a missing network from an answer of the service.
    EXPECT_EQ(call.error(), std::nullopt);
  }
}

// The service answered: a body cut or stalled after the status line is not a missing network.
TEST_F(Gateway, FailureAfterTheStatusLine) {
  struct Case {
    const char* name;
    int status;
    bool stall;
    std::uint16_t want_status;
    std::string message;
  };
  // A failing status is kept although its body is lost, because it already says what happened. A
  // 200 without its whole body has no usable data and becomes 502.
  const Case cases[] = {
      {"500, body cut", 500, false, 500, "le serveur Zentoria a répondu 500"},
      {"503, body stalls", 503, true, 503, "le serveur Zentoria a répondu 503"},
      {"401, body cut", 401, false, 401, "connexion Zentoria refusée : reconnectez l'application"},
      {"200, body cut", 200, false, 502, "réponse illisible du serveur"},
      {"200, body stalls", 200, true, 502, "réponse illisible du serveur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body holds both an error message and data, so using any of the partial text would show
    // in the result.
    ScriptedAnswer a = answer(c.status, R"({"error":{"message":"ne doit pas être lu"},"data":{"x":1}})");
    (c.stall ? a.stall_body : a.cut_body) = true;
    GatewayContext here = ctx;
    // The stalled bodies last until this timeout, so it is kept short.
    here.timeout = std::chrono::milliseconds(500);
    gw->script("GET", "/api/desktop/v1/t", {a, a});
    auto r = gateway_request("GET", here.api_url("/t"), std::nullopt, std::nullopt, here);
    ASSERT_FALSE(r);
    ASSERT_FALSE(r.error().is_transport());
    EXPECT_EQ(r.error().status, c.want_status);
    EXPECT_EQ(gateway_call("GET", here.api_url("/t"), std::nullopt, here).error(), c.message);
  }
}

// An answer that never ends is refused as it arrives, not grown until memory runs out.
TEST_F(Gateway, AnswersStopAtTheSizeLimit) {
  constexpr std::size_t kSent = 64u << 20;
  // The answer gives no content-length and ends only when the connection closes. The client cannot
  // refuse it from its headers and has to count the bytes as they come. The path picks the status,
  // so that error bodies are held to the same limit.
  zentoria::test::CannedServer endless([](int fd, const std::string& head) {
    const bool failed = head.find("/fail") != std::string::npos;
    std::string start = std::string("HTTP/1.1 ") + (failed ? "500 Oops" : "200 OK") +
                        "\r\ncontent-type: application/json\r\nconnection: close\r\n\r\n{\"data\":\"";
    const std::string filler(1 << 16, 'x');
    std::size_t sent = 0;
    // Sending fails once the client has hung up, which also ends the loop below: a refused answer
    // is not produced to its end.
    if (!zentoria::test::CannedServer::send_all(fd, start)) return;
    while (sent < kSent && zentoria::test::CannedServer::send_all(fd, filler)) sent += filler.size();
  });
  GatewayContext here = ctx;
  here.base = endless.base();
  for (const char* path : {"/ok", "/fail"}) {
    SCOPED_TRACE(path);
    auto r = gateway_request("GET", here.api_url(path), std::nullopt, std::nullopt, here);
    ASSERT_FALSE(r);
    // Unlike a lost network this failure has a message, and it is the same for both statuses.
    EXPECT_EQ(gateway_call("GET", here.api_url(path), std::nullopt, here).error(), "réponse trop volumineuse");
  }

  zentoria::net::HttpRequest plain;
  plain.url = endless.base() + "/plain";
  auto answer = zentoria::net::http_request(plain);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, zentoria::net::HttpError::Kind::too_large);
  EXPECT_EQ(answer.error().message, "réponse trop volumineuse");
  // The status line had arrived before the limit was hit, so the error still carries it.
  EXPECT_EQ(answer.error().status, 200);
  // A caller that expects more sets its own limit.
  plain.max_body = kSent + 1024;
  answer = zentoria::net::http_request(plain);
  ASSERT_TRUE(answer) << answer.error().message;
  // The opening {"data":" is 9 characters, and the filler adds exactly 64 MiB in 1024 blocks of
  // 65536. The JSON is never closed, which does not matter here because http_request returns the
  // body unparsed.
  EXPECT_EQ(answer->body.size(), kSent + 9);
}

// libcurl gives a bodiless POST a form content type of its own; nothing is sent that we did not set.
TEST_F(Gateway, BodilessRequestsCarryNoContentType) {
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE", "GET"}) {
    SCOPED_TRACE(method);
    // The path is the same for each method, so without this the second round would count two
    // requests.
    gw->clear_requests();
    gw->script(method, "/api/desktop/v1/n", {answer(200, R"({"data":1})")});
    auto r = gateway_request(method, ctx.api_url("/n"), std::nullopt, std::nullopt, ctx);
    ASSERT_TRUE(r) << r.error().transport;
    auto logged = gw->requests("/api/desktop/v1/n");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, method);
    EXPECT_FALSE(logged[0].header("content-type")) << *logged[0].header("content-type");
    EXPECT_EQ(logged[0].body, "");
  }
}

// The token comes from outside (the sign-in callback, the refresh answer): a line break in it
// must not let it write headers of its own.
TEST_F(Gateway, TokenWithALineBreakNeverReachesTheWire) {
  // Both characters together and each alone. These breaks stand inside the token; those at its
  // ends are trimmed away and do no harm, as the fixture's own token shows.
  const char* tokens[] = {"tok\r\nx-injected: 1", "tok\nx-injected: 1", "tok\rx"};
  for (const char* token : tokens) {
    SCOPED_TRACE(token);
    save_session_token(token, ctx.session_dir);
    auto r = gateway_request("GET", ctx.api_url("/t"), std::nullopt, std::nullopt, ctx);
    ASSERT_FALSE(r);
    // Refused before anything is sent, so there is no status: the error is a transport one with
    // its own text.
    EXPECT_TRUE(r.error().is_transport());
    EXPECT_EQ(r.error().transport, "en-tête invalide");
  }
  EXPECT_TRUE(gw->requests().empty());
}

TEST_F(Gateway, RedirectsKeepTheBearerOnItsOrigin) {
  const std::string port = std::to_string(gw->port());
  struct Case {
    const char* name;
    int status;
    std::string method;
    std::string location;
    std::string final_path;
    bool bearer;
    std::string final_method;
    bool body_kept;
  };
  // The second case reaches the same server under another host name. That makes it another origin,
  // yet the request is still logged and can be checked. A 303 turns the POST into a GET without
  // its body; a 307 repeats method and body unchanged.
  const Case cases[] = {
      {"same origin", 302, "GET", "/api/desktop/v1/to", "/api/desktop/v1/to", true, "GET", false},
      {"other host", 302, "GET", "http://localhost:" + port + "/api/desktop/v1/to", "/api/desktop/v1/to", false, "GET",
       false},
      {"303 after POST", 303, "POST", "/api/desktop/v1/to", "/api/desktop/v1/to", true, "GET", false},
      {"307 keeps the body", 307, "POST", "/api/desktop/v1/to", "/api/desktop/v1/to", true, "POST", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, since the cases share their paths and exactly one
    // arrival is expected.
    gw->reset();
    ScriptedAnswer moved;
    moved.status = c.status;
    moved.headers = {{"location", c.location}};
    gw->script(c.method, "/api/desktop/v1/from", {moved});
    // Any method is accepted here, so a wrong one is reported by the comparison below and not by a
    // missing script.
    gw->script("*", c.final_path, {answer(200, R"({"data":"arrived"})")});
    std::optional<json> body;
    if (c.method == "POST") body = json{{"k", 1}};
    auto r = gateway_request(c.method, ctx.api_url("/from"), body, std::nullopt, ctx);
    ASSERT_TRUE(r) << r.error().status << " " << r.error().transport;
    EXPECT_EQ(*r, "arrived");
    auto logged = gw->requests(c.final_path);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].header("authorization").has_value(), c.bearer);
    // Only the bearer is tied to the origin; the device id goes along in each case, to the other
    // host as well.
    EXPECT_EQ(logged[0].header("x-device-id"), ctx.device);
    EXPECT_EQ(logged[0].method, c.final_method);
    EXPECT_EQ(logged[0].body, c.body_kept ? body->dump() : "");
  }
}

TEST_F(Gateway, RedirectsOnlyToHttpsOrLoopback) {
  // The scheme and the host both count: plain http fails for a host that is not loopback, and ftp
  // fails even on loopback.
  const std::string refused[] = {"http://example.invalid/x", "ftp://127.0.0.1/x", "file:///etc/passwd"};
  for (const auto& location : refused) {
    SCOPED_TRACE(location);
    ScriptedAnswer moved;
    moved.status = 302;
    moved.headers = {{"location", location}};
    gw->script("GET", "/api/desktop/v1/from", {moved});
    auto r = gateway_request("GET", ctx.api_url("/from"), std::nullopt, std::nullopt, ctx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_transport());
  }
  // Without following, the redirect itself is the answer.
  ScriptedAnswer moved;
  moved.status = 302;
  moved.headers = {{"location", "http://example.invalid/x"}};
  gw->script("GET", "/raw", {moved});
  zentoria::net::HttpRequest request;
  request.url = gw->base() + "/raw";
  // The target would be refused if it were followed, so getting the 302 back shows that it was not
  // tried.
  request.follow_redirects = false;
  auto raw = zentoria::net::http_request(request);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 302);
  // The server sent the name in lower case: the lookup ignores case.
  EXPECT_EQ(raw->header("Location"), "http://example.invalid/x");
}

TEST(GatewayAddress, Building) {
  EXPECT_EQ(api_url("/session"), gateway_url() + "/api/desktop/v1/session");
  // Paths begin with a slash, so one at the end of the address would be doubled.
  EXPECT_EQ(gateway_url().back() == '/', false);
  // Nothing is sent here; the address only has to come back unchanged in front of the path, with
  // the query kept.
  GatewayContext ctx{"http://127.0.0.1:1", "/s", "d", std::chrono::seconds(1)};
  EXPECT_EQ(ctx.api_url("/rapport?x=1"), "http://127.0.0.1:1/api/desktop/v1/rapport?x=1");
  // The token is trimmed here too, and no request id or content type appears, as those depend on
  // the single request.
  auto headers = session_headers("  tok \n", "dev");
  EXPECT_EQ(headers, (zentoria::net::Headers{{"authorization", "Bearer tok"}, {"x-device-id", "dev"},
                                              {"x-app-version", "0.5.168"}}));
}

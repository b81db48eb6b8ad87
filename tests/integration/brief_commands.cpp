#include "account/account_commands.h"
#include "account/brief.h"
#include "account/session_files.h"
#include "app/dispatch.h"
#include "net/http_client.h"

#include "account_fixture.h"
#include "page_call.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zentoria;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kBrief = "/api/desktop/v1/brief";
constexpr const char* kSounds = "/api/desktop/v1/sons";

class BriefTest : public test::GatewayFixture {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp would return only from that function, so it is checked
    // here before the context is built.
    ASSERT_NO_FATAL_FAILURE(GatewayFixture::SetUp());
    ctx = signed_in_context(tmp.path(), "jeton-brief");
  }

  // Holds the signed-in session that ctx refers to, so it has to live as long as ctx is used.
  test::TempDir tmp;
  account::GatewayContext ctx;
};

// One of the three commands, as the tests drive it.
struct Command {
  const char* name;
  std::function<account::RelayResult(const account::GatewayContext&)> call;
  std::string method;
  std::string path;
  // Error text when no answer arrives. It differs by command: "offline" for the two brief
  // commands, "pas de réseau" for the sounds.
  std::string offline;
};

// Accents, guillemets, a check mark and a nested array with a fraction: StartThenAnswer compares
// the sent body with the dump of this value, so a body re-encoded or reshaped on the way would
// show.
const json kStartBody = {{"text", "Les moments drôles, « sous-titrés » ✓"},
                         {"projectId", "site-1"},
                         {"options", {{"clipLength", "short"}, {"sections", json::array({{{"start", 1.5}}})}}},
                         {"source", {{"name", "video.mp4"}, {"durationSec", 61}}}};
const json kAnswerBody = {{"answers", json::array({{{"questionId", "q1"}, {"choiceIds", {"a"}}}})}};

// The path of each entry must match what its lambda requests, such as "brf_1" in both places for
// brief_answer, because the tests script their answers on method and path.
std::vector<Command> commands() {
  return {
      {"brief_start", [](const auto& c) { return account::brief_start(kStartBody, c); }, "POST", kBrief, "offline"},
      {"brief_answer", [](const auto& c) { return account::brief_answer("brf_1", kAnswerBody, c); }, "POST",
       std::string(kBrief) + "/brf_1/answer", "offline"},
      {"account_sounds", [](const auto& c) { return account::account_sounds(c); }, "GET", kSounds, "pas de réseau"},
  };
}

// Takes the body as text, so a case can send an empty body or one that is not JSON, which
// script_json cannot express.
test::ScriptedAnswer raw(int status, std::string body) {
  test::ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

}  // namespace

// Through the stand-in's own brief: the bodies go out as the page built them and the views come
// back as the service sent them.
TEST_F(BriefTest, StartThenAnswer) {
  auto view = account::brief_start(kStartBody, ctx);
  ASSERT_TRUE(view) << view.error();
  ASSERT_TRUE((*view)["id"].is_string());
  const std::string id = (*view)["id"];
  EXPECT_TRUE(account::valid_brief_id(id)) << id;
  EXPECT_EQ((*view)["ready"], false);
  EXPECT_EQ(gw->state()["brief"]["briefs"][id]["start"], kStartBody);

  // One answer picks a choice and the other carries free text, so both forms of an answer go
  // through.
  const json answers = {{"answers", json::array({{{"questionId", "subtitles"}, {"choiceIds", {"yes"}}},
                                                 {{"questionId", "tone"}, {"text", "léger"}}})}};
  auto next = account::brief_answer(id, answers, ctx);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ((*next)["ready"], true);
  EXPECT_EQ((*next)["questions"], json::array());
  // clipLength comes from the options of the start body and subtitles from the "yes" answer; the
  // free text about the tone adds no field.
  EXPECT_EQ((*next)["fields"], json::parse(R"({"clipLength":"short","subtitles":true})"));

  auto logged = gw->requests();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].method, "POST");
  EXPECT_EQ(logged[0].path, kBrief);
  // json objects keep their keys sorted, so dump() has one spelling and the bodies can be compared
  // as strings.
  EXPECT_EQ(logged[0].body, kStartBody.dump());
  EXPECT_EQ(logged[0].header("content-type"), "application/json");
  EXPECT_EQ(logged[1].method, "POST");
  EXPECT_EQ(logged[1].path, std::string(kBrief) + "/" + id + "/answer");
  EXPECT_EQ(logged[1].body, answers.dump());

  // A brief the service reads at once, scripted through its state.
  gw->set_state({{"brief", {{"questions", json::array()}}}});
  // With an empty question list in the state, the first answer is already ready and carries its
  // fields, so no brief_answer call is needed.
  auto ready = account::brief_start(kStartBody, ctx);
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ((*ready)["ready"], true);
  EXPECT_EQ((*ready)["fields"]["clipLength"], "short");
}

TEST_F(BriefTest, SoundsFromTheService) {
  auto listed = account::account_sounds(ctx);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_TRUE((*listed)["sounds"].is_array());
  ASSERT_FALSE((*listed)["sounds"].empty());
  EXPECT_TRUE((*listed)["expiresAt"].is_string());
  for (const auto& sound : (*listed)["sounds"]) {
    SCOPED_TRACE(sound.dump());
    for (const char* key : {"id", "name", "ext", "sizeBytes", "durationSec", "url"}) EXPECT_TRUE(sound.contains(key));
  }
  // The stand-in's own sound files are there to be played.
  const json& first = (*listed)["sounds"][0];
  // The url is used as it stands, so it has to be a complete address and not a path under the
  // gateway.
  auto file = net::http_request({.method = "GET", .url = first["url"].get<std::string>()});
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body.size(), first["sizeBytes"].get<std::size_t>());
  // "RIFF" is the four-byte opening of a WAV file.
  EXPECT_EQ(file->body.substr(0, 4), "RIFF");

  auto logged = gw->requests(kSounds);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].method, "GET");
  EXPECT_EQ(logged[0].body, "");
  // A GET without a body must not announce a content type either.
  EXPECT_FALSE(logged[0].header("content-type"));

  // The url points at another host, and the list is still expected back untouched.
  const json mine = {{"id", "s1"}, {"name", "Gong"}, {"ext", "mp3"}, {"sizeBytes", 10},
                     {"durationSec", 2.5}, {"url", "https://cdn.example.test/s1.mp3"}};
  gw->set_state({{"sounds", json::array({mine})}});
  listed = account::account_sounds(ctx);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["sounds"], json::array({mine}));
}

// Whatever `data` holds passes unchanged, extra members of the answer do not.
TEST_F(BriefTest, DataPassesUnchanged) {
  // A nested null, non-ASCII text and a fraction are the values a conversion on the way would be
  // most likely to alter.
  const json data = {{"x", json::array({1, {{"y", nullptr}}})}, {"texte", "é ✓"}, {"n", 1.25}};
  for (const auto& command : commands()) {
    SCOPED_TRACE(command.name);
    gw->script_json(command.method, command.path, 200, {{"data", data}, {"autre", 1}});
    auto r = command.call(ctx);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, data);

    // A success without `data` gives a null value and not an error, and 201 counts as success as
    // well as 200.
    gw->script_json(command.method, command.path, 201, {{"autre", 1}});
    r = command.call(ctx);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
  }
}

TEST_F(BriefTest, Failures) {
  test::ScriptedAnswer hang_up;
  hang_up.hang_up = true;
  // The 20 s delay lies far beyond the 300 ms this case allows, but inside the default 30 s, so
  // the case needs its own timeout.
  test::ScriptedAnswer too_slow;
  too_slow.delay_ms = 20000;
  struct Case {
    const char* name;
    std::optional<test::ScriptedAnswer> answer;
    std::string message;  // empty: the command's offline text
    json state = json::object();
    bool signed_in = true;
    std::string base;  // empty: the stand-in
    std::chrono::milliseconds timeout = 30s;
    // Requests the gateway must have logged. A hang-up or a late answer still counts as one, so
    // this also shows that a failed call is not repeated.
    std::size_t requests = 1;
  };
  // A message from the service wins when it is a string. Otherwise the status picks the text: 404
  // and 403 have their own, while 429 with the number 3 as message falls back to "a répondu 429".
  const Case cases[] = {
      {.name = "404 without a message", .answer = raw(404, ""), .message = "publication indisponible pour l'instant"},
      {.name = "service message", .answer = raw(500, R"({"error":{"message":"brief en panne","code":"down"}})"),
       .message = "brief en panne"},
      {.name = "403 with a code only", .answer = raw(403, R"({"error":{"code":"forbidden"}})"),
       .message = "connexion Zentoria refusée : reconnectez l'application"},
      {.name = "429 with a number for message", .answer = raw(429, R"({"error":{"message":3}})"),
       .message = "le serveur Zentoria a répondu 429"},
      {.name = "unreadable success", .answer = raw(200, "<html>"), .message = "réponse illisible du serveur"},
      {.name = "the service refuses the session", .message = "session expirée, reconnectez-vous",
       .state = {{"acceptAnyToken", false}}},
      {.name = "no session", .message = "connectez d'abord votre compte Zentoria", .signed_in = false, .requests = 0},
      {.name = "hang-up", .answer = hang_up},
      {.name = "no answer in time", .answer = too_slow, .timeout = 300ms},
      {.name = "nothing listening", .base = "http://127.0.0.1:" + std::to_string(test::closed_port()),
       .requests = 0},
  };
  for (const auto& command : commands()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command.name) + ": " + c.name);
      // Clears the log and the script of the previous round, without which the request count below
      // would add up over the cases.
      gw->reset();
      gw->set_state(c.state);
      if (c.answer) gw->script(command.method, command.path, {*c.answer});
      // Works on a copy, so a changed folder, base or timeout does not leak into the next case.
      account::GatewayContext here = ctx;
      if (!c.signed_in) here.session_dir = tmp / "signed-out";
      if (!c.base.empty()) here.base = c.base;
      here.timeout = c.timeout;

      auto r = command.call(here);
      ASSERT_FALSE(r) << r->dump();
      EXPECT_EQ(r.error(), c.message.empty() ? command.offline : c.message);
      EXPECT_EQ(gw->requests().size(), c.requests);
    }
  }
}

TEST_F(BriefTest, UnknownBriefAtTheService) {
  // The identifier is well formed, so the request goes out and the refusal is the service's "brief
  // introuvable", unlike the local "brief inconnu" for a malformed one.
  auto r = account::brief_answer("brf_absent", kAnswerBody, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "brief introuvable");
}

TEST_F(BriefTest, IdentifierChecks) {
  // Six characters covering the accepted kinds plus 58 letters make 64, the longest length
  // accepted; 65 is refused below.
  const std::string longest = "Az09_-" + std::string(58, 'k');
  ASSERT_EQ(longest.size(), 64u);
  gw->script_json("POST", std::string(kBrief) + "/" + longest + "/answer", 200, {{"data", {{"ok", true}}}});
  auto r = account::brief_answer(longest, kAnswerBody, ctx);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"ok", true}}));
  auto logged = gw->requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].url, std::string(kBrief) + "/" + longest + "/answer");
  // Empties the log so that the final check speaks for the malformed identifiers alone.
  gw->clear_requests();

  // Each would change the address the answer goes to, or is not an identifier the service gives.
  const std::string bad[] = {
      std::string(65, 'a'), "", "a/b", "../session", "a b", " a", "a\n", "é", "a%2Fb", "a?x=1", "a#b", "a.b",
      std::string("a\0b", 3),
  };
  for (const auto& id : bad) {
    // Escapes non-ASCII characters and replaces invalid bytes, so that printing an odd identifier
    // cannot itself throw.
    SCOPED_TRACE(json(id).dump(-1, ' ', true, json::error_handler_t::replace));
    EXPECT_FALSE(account::valid_brief_id(id));
    r = account::brief_answer(id, kAnswerBody, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "brief inconnu");
  }
  EXPECT_TRUE(gw->requests().empty());
}

// The bodies registered for the page, with the program's own context: signed out, they answer
// without any traffic.
class BriefCommands : public test::AccountFixture {};

TEST_F(BriefCommands, RegisteredBodies) {
  core::CommandBodies bodies;
  account::add_account_commands(bodies);
  app::install_command_bodies(std::move(bodies));
  struct Case {
    const char* name;
    json args;
    std::string message;
  };
  // The identifier is checked before the session: "a/b" gives "brief inconnu" even though nobody
  // is signed in, and only a well-formed "brf_1" reaches the request to connect.
  const Case cases[] = {
      {"brief_answer", {{"id", "a/b"}, {"body", json::object()}}, "brief inconnu"},
      {"brief_answer", {{"id", std::string(65, 'x')}, {"body", json::object()}}, "brief inconnu"},
      {"brief_answer", {{"id", "brf_1"}, {"body", json::object()}}, "connectez d'abord votre compte Zentoria"},
      {"brief_start", {{"body", kStartBody}}, "connectez d'abord votre compte Zentoria"},
      {"account_sounds", json::object(), "connectez d'abord votre compte Zentoria"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    test::Answer a = test::dispatch_and_wait(c.name, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.message);
  }
  EXPECT_TRUE(gw->requests().empty());
}

/*
 * Drives the scene, character and upload calls against an HTTPS test gateway and checks both ends:
 * the requests the gateway logged and the result handed back. The suite shares one gateway and one
 * temporary folder; before each fixture test, SetUp resets the gateway and stores a session token.
 * A test then scripts answers where it needs them, makes its call and reads the log. Results have
 * two layers: an error string when a local check, the network or an upload step fails, otherwise a
 * JSON value whose ok member separates success from refusal.
 */
#include "account/session_files.h"
#include "scenes/material_upload.h"
#include "scenes/scene_client.h"

#include "gateway_standin.h"

#include <gtest/gtest.h>

#include <functional>

using zentoria::test::GatewayStandin;
using zentoria::test::ScriptedAnswer;
using zentoria::test::TempDir;
namespace scenes = zentoria::scenes;
namespace account = zentoria::account;
using nlohmann::json;

namespace {

constexpr const char* kApi = "/api/desktop/v1";
// At 36 characters this reaches the x-request-id header; the route table also tries 4 and 35
// characters, which are left out of the headers without failing the call.
constexpr const char* kUuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";

class SceneClient : public ::testing::Test {
 protected:
  // Without certificate arguments gw stays null and SetUp skips every test of the suite; the
  // teardown still works, as deleting null does nothing.
  static void SetUpTestSuite() {
    dir = new TempDir();
    auto tls = zentoria::test::trusted_tls_args();
    if (tls.empty()) return;
    gw = new GatewayStandin(tls);
  }
  static void TearDownTestSuite() {
    delete gw;
    gw = nullptr;
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the bodies can use gw
    // without a null check.
    if (!gw || !gw->ok()) GTEST_SKIP() << "needs the build's test certificate";
    gw->reset();
    ctx = {secure(""), *dir / "session", "device-1", std::chrono::seconds(30)};
    account::save_session_token("zt_scene_tests", ctx.session_dir);
  }

  static std::string secure(std::string_view path) {
    return "https://127.0.0.1:" + std::to_string(*gw->tls_port()) + std::string(path);
  }
  static std::string api(std::string_view route) { return std::string(kApi) + std::string(route); }

  // The only request logged since the last clear, outside the storage.
  zentoria::test::LoggedRequest only_request() {
    // EXPECT is used because gtest's ASSERT macros work only in functions returning void. With an
    // empty log the caller gets a blank request, so front() is not called on an empty vector.
    auto all = gw->requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? zentoria::test::LoggedRequest{} : all.front();
  }

  static inline TempDir* dir = nullptr;
  static inline GatewayStandin* gw = nullptr;
  account::GatewayContext ctx;
};

TEST_F(SceneClient, RoutesMethodsBodiesAndHeaders) {
  // The extra braces matter: this builds {"scenes": [{"prompt": "un chat"}]}, an array of one
  // object. The views of import are built the same way.
  const json plan = {{"scenes", {{{"prompt", "un chat"}}}}};
  const json sheet = {{"projectId", "p1"}, {"name", "Léa"}, {"prompt", "une femme"}};
  const json import = {{"projectId", "p1"}, {"name", "Léa"}, {"kind", "character"}, {"views", {{{"view", "front"}, {"assetId", "a1"}}}}};
  struct Case {
    const char* name;
    std::function<scenes::SceneResult(const account::GatewayContext&)> run;
    const char* method;
    std::string url;
    json body;  // null: no body
    std::optional<std::string> request_id;
  };
  // The three create rows differ only in the identifier: kUuid is forwarded, while "1234" and
  // nullopt give the same request without the header. Cancel expects an empty object as its body,
  // the GET and DELETE rows no body at all.
  const Case cases[] = {
      {"quote", [&](auto& c) { return scenes::scene_quote(plan, c); }, "POST", api("/scene-clips/quote"), plan, {}},
      {"draft", [&](auto& c) { return scenes::scene_draft(json{{"prompt", "x"}}, c); }, "POST",
       api("/scene-clips/draft"), json{{"prompt", "x"}}, {}},
      {"create with id", [&](auto& c) { return scenes::scene_create(plan, kUuid, c); }, "POST", api("/scene-clips"),
       plan, kUuid},
      {"create with a short id", [&](auto& c) { return scenes::scene_create(plan, "1234", c); }, "POST",
       api("/scene-clips"), plan, {}},
      {"create without id", [&](auto& c) { return scenes::scene_create(plan, std::nullopt, c); }, "POST",
       api("/scene-clips"), plan, {}},
      {"get", [](auto& c) { return scenes::scene_get("scn_1", c); }, "GET", api("/scene-clips/scn_1"), nullptr, {}},
      {"cancel", [](auto& c) { return scenes::scene_cancel("scn_1", c); }, "POST", api("/scene-clips/scn_1/cancel"),
       json::object(), {}},
      {"uploads", [](auto& c) { return scenes::scene_uploads({"a", "b-2", "c_3"}, c); }, "GET",
       api("/uploads?ids=a,b-2,c_3"), nullptr, {}},
      {"character list", [](auto& c) { return scenes::character_list("p1", c); }, "GET",
       api("/characters?projectId=p1"), nullptr, {}},
      {"character create", [&](auto& c) { return scenes::character_create(sheet, kUuid, c); }, "POST",
       api("/characters"), sheet, kUuid},
      {"character import, 35 characters", [&](auto& c) { return scenes::character_import(import, std::string(35, 'a'), c); },
       "POST", api("/characters/import"), import, {}},
      {"character get", [](auto& c) { return scenes::character_get("chr_1", c); }, "GET", api("/characters/chr_1"),
       nullptr, {}},
      {"character delete", [](auto& c) { return scenes::character_delete("chr_1", c); }, "DELETE",
       api("/characters/chr_1"), nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw->clear_requests();
    auto reply = c.run(ctx);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->contains("ok"));
    auto r = only_request();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.url, c.url);
    EXPECT_EQ(r.header("authorization"), "Bearer zt_scene_tests");
    EXPECT_EQ(r.header("x-device-id"), "device-1");
    EXPECT_EQ(r.header("x-app-version"), "0.5.168");
    EXPECT_EQ(r.header("x-request-id"), c.request_id);
    if (c.body.is_null()) {
      EXPECT_EQ(r.body, "");
    } else {
      // With exceptions turned off, parse returns a discarded value for invalid JSON. That equals
      // no expected body, so the row fails with a message instead of an exception.
      EXPECT_EQ(json::parse(r.body, nullptr, false), c.body);
      EXPECT_EQ(r.header("content-type"), "application/json");
    }
  }
}

// The table expects a value even for status 500: a server's refusal is data for the caller, and a
// failed exchange is what becomes an error. An unreadable body under 200 is reported as 502, while
// under 500 it keeps its status and gets the code server_error.
TEST_F(SceneClient, ReplyMapping) {
  const std::string route = api("/scene-clips/scn_1");
  const json error_object = {{"code", "not_found"}, {"message", "clip introuvable"}, {"scene", 2}};
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    json expected;
  };
  auto scripted = [](int status, std::optional<json> j, std::optional<std::string> body = {}) {
    ScriptedAnswer a;
    a.status = status;
    a.json = std::move(j);
    a.body = std::move(body);
    return a;
  };
  // A success needs only a parsable body: without a data member, or with an array at the top, data
  // becomes null and ok stays true. An error member that is plain text, such as "mauvais plan", is
  // dropped in favour of the code server_error.
  const Case cases[] = {
      {"success", scripted(200, json{{"data", {{"id", "scn_1"}}}}), {{"ok", true}, {"data", {{"id", "scn_1"}}}}},
      {"success without data", scripted(200, json{{"other", 1}}), {{"ok", true}, {"data", nullptr}}},
      {"success not an object", scripted(200, json::array({1})), {{"ok", true}, {"data", nullptr}}},
      {"success not JSON", scripted(200, std::nullopt, "<html>"),
       {{"ok", false}, {"status", 502}, {"error", {{"message", "réponse illisible du serveur"}}}}},
      {"error object", scripted(404, json{{"error", error_object}}), {{"ok", false}, {"status", 404}, {"error", error_object}}},
      {"error text", scripted(400, json{{"error", "mauvais plan"}}),
       {{"ok", false}, {"status", 400}, {"error", {{"code", "server_error"}}}}},
      {"html 500", scripted(500, std::nullopt, "<html>panne</html>"),
       {{"ok", false}, {"status", 500}, {"error", {{"code", "server_error"}}}}},
      {"no error member", scripted(503, json{{"message", "x"}}),
       {{"ok", false}, {"status", 503}, {"error", {{"code", "server_error"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw->script("GET", route, {c.answer});
    auto reply = scenes::scene_get("scn_1", ctx);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, c.expected);
  }

  // No session: no request, the synthetic 401.
  gw->clear_requests();
  account::GatewayContext signed_out = ctx;
  signed_out.session_dir = *dir / "nobody";
  auto none = scenes::scene_get("scn_1", signed_out);
  // The missing session is reported as a value in the same shape as a server's refusal, so a
  // caller can handle both through ok and status.
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (json{{"ok", false}, {"status", 401}, {"error", {{"message", "connectez d'abord votre compte Zentoria"}}}}));
  EXPECT_TRUE(gw->requests().empty());

  // Nothing answers at all.
  account::GatewayContext unreachable = ctx;
  // This copy keeps the valid session folder, so the call gets past the session check and fails on
  // the connection itself.
  unreachable.base = "http://127.0.0.1:" + std::to_string(zentoria::test::closed_port());
  auto offline = scenes::scene_get("scn_1", unreachable);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), "offline");
}

// Identifiers end up inside the URL, so they are checked before anything is sent. Clip and sheet
// identifiers fail with not_found, project identifiers with project_missing. The length limit is
// inclusive: 100 characters pass, 101 do not.
TEST_F(SceneClient, IdentifierRules) {
  struct Case {
    const char* name;
    std::function<scenes::SceneResult()> run;
    const char* error;  // nullptr: the request is made
  };
  const std::string hundred(100, 'a'), too_long(101, 'a');
  const Case cases[] = {
      {"slash", [&] { return scenes::scene_get("a/b", ctx); }, "not_found"},
      {"blank", [&] { return scenes::scene_cancel("a b", ctx); }, "not_found"},
      {"empty", [&] { return scenes::scene_get("", ctx); }, "not_found"},
      {"101 characters", [&] { return scenes::scene_get(too_long, ctx); }, "not_found"},
      {"100 letters", [&] { return scenes::scene_get(hundred, ctx); }, nullptr},
      {"sheet with a dot", [&] { return scenes::character_delete("a.b", ctx); }, "not_found"},
      {"sheet read", [&] { return scenes::character_get("a?b", ctx); }, "not_found"},
      {"empty project", [&] { return scenes::character_list("", ctx); }, "project_missing"},
      {"project with a slash", [&] { return scenes::character_list("p/1", ctx); }, "project_missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw->clear_requests();
    auto reply = c.run();
    if (c.error) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.error);
      EXPECT_TRUE(gw->requests().empty());
    } else {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(gw->requests().size(), 1u);
    }
  }
}

// The catalogue comes from three requests in a fixed order: models, voices, styles. A refused
// request fills only its own section, whereas a network failure discards the whole result.
TEST_F(SceneClient, CatalogueInOrderWithItsLanguage) {
  struct Lang {
    const char* given;
    const char* sent;
  };
  // Only ASCII letters survive, in their own case, and at most five of them: "pt-BR" gives "ptBR",
  // "abcdefgh" gives "abcde", and "é-fr" loses both the accented letter and the hyphen.
  for (const Lang& l : {Lang{"pt-BR", "ptBR"}, Lang{"fr-FR", "frFR"}, Lang{"zh", "zh"}, Lang{"12-34", ""},
                        Lang{"", ""}, Lang{"abcdefgh", "abcde"}, Lang{"é-fr", "fr"}}) {
    SCOPED_TRACE(l.given);
    EXPECT_EQ(scenes::lang_filter(l.given), l.sent);
  }

  gw->script_json("GET", api("/ai-models"), 503, {{"error", {{"code", "maintenance"}}}});
  auto catalog = scenes::scene_catalog("pt-BR", ctx);
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ((*catalog)["models"], (json{{"ok", false}, {"status", 503}, {"error", {{"code", "maintenance"}}}}));
  EXPECT_EQ((*catalog)["voices"]["ok"], true);
  EXPECT_EQ((*catalog)["styles"]["ok"], true);
  EXPECT_EQ((*catalog)["styles"]["data"]["lang"], "ptBR");
  std::vector<std::string> urls;
  for (const auto& r : gw->requests()) urls.push_back(r.url);
  EXPECT_EQ(urls, (std::vector<std::string>{api("/ai-models"), api("/scene-clips/voices"), api("/art-styles?lang=ptBR")}));

  gw->clear_requests();
  ASSERT_TRUE(scenes::scene_catalog("", ctx));
  EXPECT_EQ(gw->requests().back().url, api("/art-styles?lang="));

  // The network fails on the third request: nothing of the first two comes back.
  ScriptedAnswer cut;
  cut.hang_up = true;
  // Scripts match on the path alone: the request that takes this one ends in ?lang=fr.
  gw->script("GET", api("/art-styles"), {cut});
  auto offline = scenes::scene_catalog("fr", ctx);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), "offline");
}

TEST_F(SceneClient, UploadInThreeSteps) {
  // The length of 10 counts five letters, three one-byte controls and the two bytes of U+0085. The
  // controls are gone from the registered name, "photo.png". The text decodes to "PNG data", hence
  // the size of 8.
  scenes::MaterialRequest m{"p1", std::string("photo\x01\t\n\xc2\x85", 10) + ".png", "image/png", "UE5HIGRhdGE="};
  auto reply = scenes::scene_upload(m, ctx);
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ((*reply)["ok"], true);
  ASSERT_EQ((*reply)["data"].size(), 1u) << "only the asset identifier comes back";
  const std::string asset = (*reply)["data"]["assetId"];

  auto all = gw->requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].method, "POST");
  EXPECT_EQ(all[0].url, api("/uploads"));
  EXPECT_EQ(json::parse(all[0].body),
            (json{{"projectId", "p1"}, {"filename", "photo.png"}, {"contentType", "image/png"}, {"size", 8}, {"role", "material"}}));
  EXPECT_EQ(all[1].method, "PUT");
  EXPECT_EQ(all[1].path, "/storage/assets/" + asset);
  EXPECT_EQ(all[1].scheme, "https");
  EXPECT_EQ(all[1].body, "PNG data");
  EXPECT_EQ(all[1].header("content-type"), "image/png");
  // The upload URL is called without the account's headers: the session token is meant for the
  // gateway's routes and must not go to the storage.
  for (const char* h : {"authorization", "x-device-id", "x-app-version"}) EXPECT_FALSE(all[1].header(h)) << h;
  EXPECT_EQ(all[2].url, api("/uploads/complete"));
  EXPECT_EQ(json::parse(all[2].body), (json{{"assetId", asset}}));

  // The stand-in reads it a moment later.
  auto status = scenes::scene_uploads({asset}, ctx);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["data"]["items"][0]["id"], asset);
}

// Failures after the registration become errors: server_error for an unusable upload URL,
// upload_failed when the storage refuses. A refused registration stays a value with its own
// status.
TEST_F(SceneClient, UploadStopsAtAFailedStep) {
  auto registration = [&](const std::string& url) {
    gw->script_json("POST", api("/uploads"), 201, {{"data", {{"assetId", "ast_x"}, {"uploadUrl", url}, {"extra", 1}}}});
  };
  const scenes::MaterialRequest m{"p1", "a.mp4", "video/mp4", "QUJD"};

  // This address is live: it is the gateway's plain HTTP port, so a PUT sent there would show up
  // in the log.
  registration("http://127.0.0.1:" + std::to_string(gw->port()) + "/storage/assets/ast_x");
  auto plain = scenes::scene_upload(m, ctx);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "server_error");
  EXPECT_TRUE(gw->requests("/storage/assets/ast_x").empty());

  registration("https:/");
  EXPECT_EQ(scenes::scene_upload(m, ctx).error(), "server_error");

  gw->clear_requests();
  registration(secure("/storage/assets/ast_x"));
  gw->script_json("PUT", "/storage/assets/ast_x", 403, {{"error", "interdit"}});
  auto refused = scenes::scene_upload(m, ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "upload_failed");
  EXPECT_TRUE(gw->requests(api("/uploads/complete")).empty());

  // A storage redirect is not followed.
  gw->clear_requests();
  registration(secure("/storage/assets/ast_x"));
  ScriptedAnswer moved;
  // 307 asks for the same method and body at the new address. The target is this gateway too, so a
  // followed redirect would leave an entry under /elsewhere.
  moved.status = 307;
  moved.headers = {{"location", secure("/elsewhere")}};
  gw->script("PUT", "/storage/assets/ast_x", {moved});
  EXPECT_EQ(scenes::scene_upload(m, ctx).error(), "upload_failed");
  EXPECT_TRUE(gw->requests("/elsewhere").empty());

  // A refusal of the registration is the answer as it stands.
  gw->script_json("POST", api("/uploads"), 402, {{"error", {{"code", "wallet_required"}}}});
  auto wallet = scenes::scene_upload(m, ctx);
  ASSERT_TRUE(wallet);
  EXPECT_EQ(*wallet, (json{{"ok", false}, {"status", 402}, {"error", {{"code", "wallet_required"}}}}));
}

// Project, type and text are checked before the registration. The first row is wrong in both
// project and type and expects project_missing, so the project has to be checked first.
TEST_F(SceneClient, UploadChecks) {
  struct Case {
    const char* name;
    scenes::MaterialRequest m;
    const char* error;  // nullptr: accepted
    std::uint64_t size = 0;
  };
  // Base64 is read strictly. "QUI=" gives 4 / 4 * 3 - 1 = 2 bytes. "QUJ=" has the right length,
  // but J is 9, binary 001001, whose last two bits belong to no byte and must be zero. Missing or
  // surplus padding, blanks and the URL alphabet are refused too, while an empty text is a valid
  // file of 0 bytes.
  const Case cases[] = {
      {"bad project and type", {"", "a", "image/PNG", "QUJD"}, "project_missing"},
      {"type in another case", {"p1", "a", "image/PNG", "QUJD"}, "invalid_request"},
      {"unknown type", {"p1", "a", "image/gif", "QUJD"}, "invalid_request"},
      {"QUJD", {"p1", "a", "image/webp", "QUJD"}, nullptr, 3},
      {"QUI=", {"p1", "a", "video/quicktime", "QUI="}, nullptr, 2},
      {"QUJDRA==", {"p1", "a", "video/webm", "QUJDRA=="}, nullptr, 4},
      {"empty", {"p1", "a", "image/jpeg", ""}, nullptr, 0},
      {"QUI==", {"p1", "a", "image/jpeg", "QUI=="}, "invalid_request"},
      {"QUJ=", {"p1", "a", "image/jpeg", "QUJ="}, "invalid_request"},
      {"QUI", {"p1", "a", "image/jpeg", "QUI"}, "invalid_request"},
      {"a space", {"p1", "a", "image/jpeg", "QU JD"}, "invalid_request"},
      {"url alphabet", {"p1", "a", "image/jpeg", "-_-_"}, "invalid_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw->clear_requests();
    auto reply = scenes::scene_upload(c.m, ctx);
    if (c.error) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.error);
      EXPECT_TRUE(gw->requests().empty());
      continue;
    }
    ASSERT_TRUE(reply) << reply.error();
    // requests() matches the exact path: the same upload also logs /uploads/complete, which must
    // not be counted here.
    auto reg = gw->requests(api("/uploads"));
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(json::parse(reg[0].body)["size"], c.size);
  }
}

// The last argument is the cap, counted in decoded bytes and inclusive: "QUJD" is four characters
// long but three bytes, and passes a cap of 3.
TEST_F(SceneClient, MaterialPastTheCapIsRefusedUnread) {
  // Three bytes fit a cap of three; six do not, and the text is not even decoded.
  EXPECT_TRUE(scenes::scene_upload({"p1", "a", "image/png", "QUJD"}, ctx, std::chrono::seconds(30), 3));
  gw->clear_requests();
  auto big = scenes::scene_upload({"p1", "a", "image/png", "QUJDREVG"}, ctx, std::chrono::seconds(30), 3);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "invalid_request");
  EXPECT_TRUE(gw->requests().empty());
}

// A plain TEST, so it runs without the certificate too. Controls are removed before the cut: ten
// line breaks and 205 letters leave 200 letters, where cutting first would leave 190.
TEST(SceneFileName, CutByCharactersWithoutControls) {
  std::string accents;
  // Each é takes two bytes, so 250 of them are 500 bytes and the 200 that remain are 400.
  for (int i = 0; i < 250; ++i) accents += "é";
  const std::string cut = scenes::clean_file_name(accents);
  EXPECT_EQ(cut.size(), 400u);
  EXPECT_EQ(cut, accents.substr(0, 400));
  EXPECT_EQ(scenes::clean_file_name(std::string("\x01\x1f\x7f\xc2\x80\xc2\x9f", 7)), "");
  // U+00A0 comes right after the last control, U+009F, and stays. The literal is split because a
  // hex escape takes in all the hex digits that follow, b included.
  EXPECT_EQ(scenes::clean_file_name("a\xc2\xa0" "b"), "a\xc2\xa0" "b");
  // Controls do not count toward the 200.
  EXPECT_EQ(scenes::clean_file_name(std::string(10, '\n') + std::string(205, 'x')), std::string(200, 'x'));
}

TEST_F(SceneClient, UploadStatusList) {
  std::vector<std::string> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back("ast_" + std::to_string(i));
  ASSERT_TRUE(scenes::scene_uploads(fifty, ctx));
  auto logged = gw->requests(api("/uploads"));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(std::count(logged[0].url.begin(), logged[0].url.end(), ','), 49);

  gw->clear_requests();
  auto fifty_one = fifty;
  fifty_one.push_back("ast_50");
  // One bad identifier refuses the whole list. The comma in "a,b" would otherwise read as two
  // identifiers in the query.
  for (const auto& ids : {fifty_one, std::vector<std::string>{}, std::vector<std::string>{"ok", "a,b"}}) {
    auto reply = scenes::scene_uploads(ids, ctx);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "invalid_request");
  }
  EXPECT_TRUE(gw->requests().empty());
}

// Runs against the gateway's own routes, whose clips and sheets advance with time, so the test
// allows for different timings and insists on the end states.
TEST_F(SceneClient, StandInClipsAndSheetsMoveThroughTheirStates) {
  gw->set_state({{"scenes", {{"stepMs", 40}, {"credits", 100}}}});
  auto created = scenes::scene_create({{"scenes", {{{"prompt", "x"}}}}}, kUuid, ctx);
  ASSERT_TRUE(created && (*created)["ok"] == true);
  const std::string id = (*created)["data"]["id"];
  // The same request identifier makes one clip.
  auto again = scenes::scene_create({{"scenes", {{{"prompt", "x"}}}}}, kUuid, ctx);
  EXPECT_EQ((*again)["data"]["id"], id);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> seen;
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = scenes::scene_get(id, ctx);
    ASSERT_TRUE(got);
    std::string status = (*got)["data"]["status"];
    // Records changes only. Polling can miss a short state, so the check after the loop asks just
    // for the last one.
    if (seen.empty() || seen.back() != status) seen.push_back(status);
    if (status == "DONE") break;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "DONE");

  auto sheet = scenes::character_create({{"projectId", "p1"}, {"name", "Léa"}, {"prompt", "p"}}, std::nullopt, ctx);
  ASSERT_TRUE(sheet && (*sheet)["ok"] == true);
  const std::string sid = (*sheet)["data"]["sheet"]["id"];
  // Races with the sheet's progress: the delete is either refused with 409 or already succeeds,
  // and its result decides whether the list is checked below.
  auto early = scenes::character_delete(sid, ctx);
  if ((*early)["ok"] == false) {
    EXPECT_EQ((*early)["status"], 409);
    EXPECT_EQ((*early)["error"]["code"], "sheet_in_progress");
  }
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = scenes::character_get(sid, ctx);
    // Also ends when the sheet no longer exists, as happens if the early delete went through.
    if (!got || (*got)["ok"] == false || (*got)["data"]["sheet"]["status"] == "ready") break;
  }
  auto list = scenes::character_list("p1", ctx);
  ASSERT_TRUE(list);
  if ((*early)["ok"] == false) {
    ASSERT_EQ((*list)["data"]["sheets"].size(), 1u);
    EXPECT_EQ((*list)["data"]["sheets"][0]["status"], "ready");
    EXPECT_EQ((*scenes::character_delete(sid, ctx))["ok"], true);
  }
  // Gone: the interface counts the 404 as deleted.
  auto gone = scenes::character_delete(sid, ctx);
  EXPECT_EQ((*gone)["status"], 404);
}

}  // namespace

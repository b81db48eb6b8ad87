// The workspace commands against the stand-in service, with its storage served over TLS.
#include "account/session_files.h"
#include "clips/pickers.h"
#include "core/command.h"
#include "net/http_client.h"
#include "workspace/edit_refs.h"
#include "workspace/video_download.h"
#include "workspace/workspace_commands.h"

#include "gateway_standin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace fs = std::filesystem;
using namespace zentoria;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kEspace = "/api/desktop/v1/espace";

// A file that cannot be opened reads as empty text, so a comparison fails without an exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what was there. The stream is a temporary, so the bytes are written out when the
// statement ends.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// An answer whose body is sent as given, for HTML, empty bodies and broken service replies.
test::ScriptedAnswer raw(int status, std::string body) {
  test::ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// An answer with a JSON body.
test::ScriptedAnswer answer(int status, json body) {
  test::ScriptedAnswer a;
  a.status = status;
  a.json = std::move(body);
  return a;
}

class WorkspaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gw = new test::GatewayStandin(test::GatewayStandin::trusted_tls_args()); }
  static void TearDownTestSuite() {
    delete gw;
    gw = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(gw->ok()) << gw->error();
    // The save and upload commands accept https storage addresses only, so without the TLS port
    // they could not be exercised.
    if (!gw->tls_port()) GTEST_SKIP() << "this build trusts no test certificate";
    gw->reset();
    ctx = {gw->base(), tmp / "session", "device-test", 30s};
    // Must follow the line that sets `ctx`, as the token goes into its session folder. The
    // requests then carry "Bearer jeton-espace".
    account::save_session_token("jeton-espace", ctx.session_dir);
  }

  // The same context without a session, or on a port nothing listens on.
  account::GatewayContext signed_out() const { return {gw->base(), tmp / "nobody", "device-test", 30s}; }
  // Keeps the session, so that a command fails on the network and not on a missing account.
  account::GatewayContext offline() const {
    auto c = ctx;
    c.base = "http://127.0.0.1:" + std::to_string(test::closed_port());
    return c;
  }

  std::vector<test::LoggedRequest> sent() const { return gw->requests(); }

  static inline test::GatewayStandin* gw = nullptr;
  test::TempDir tmp;
  account::GatewayContext ctx;
};

TEST_F(WorkspaceTest, ReadingSendsLocaleLettersAndAValidProject) {
  struct Case {
    std::string locale;
    std::optional<std::string> project;
    std::string query;
  };
  // The locale is cut to its letters, at most five: "zh_Hant_TW" gives zhHantTW, then zhHan. A
  // project with a space or with 101 characters is left out of the query without an error; 100
  // characters are still accepted. An empty locale is sent as an empty parameter.
  const Case cases[] = {
      {"fr", "prj_podcast", "?locale=fr&projectId=prj_podcast"},
      {"fr-FR", std::nullopt, "?locale=frFR"},
      {"zh_Hant_TW", "prj podcast", "?locale=zhHan"},
      {"es-419", std::string(101, 'p'), "?locale=es"},
      {"", std::string(100, 'p'), "?locale=&projectId=" + std::string(100, 'p')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    // The log is emptied per case, so index 0 is the root read and index 1 the videos read.
    gw->clear_requests();
    auto got = workspace::espace_get("", c.locale, c.project, ctx);
    ASSERT_TRUE(got) << got.error();
    auto videos = workspace::espace_get("/videos", c.locale, c.project, ctx);
    ASSERT_TRUE(videos) << videos.error();
    auto log = sent();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].url, std::string(kEspace) + c.query);
    EXPECT_EQ(log[1].url, std::string(kEspace) + "/videos" + c.query);
    EXPECT_EQ(log[0].header("authorization"), "Bearer jeton-espace");
    EXPECT_FALSE(log[0].header("x-request-id"));
  }
  // The answer's data goes back untouched.
  auto got = workspace::espace_get("", "fr", "prj_podcast", ctx);
  EXPECT_EQ((*got)["currentProjectId"], "prj_podcast");
  EXPECT_EQ((*got)["automations"][0]["id"], "auto_extraits");
}

// The same failure is put to a reading command, which reports a French sentence, and to an
// automation command, which reports a code. Both columns of the table are checked for each case.
TEST_F(WorkspaceTest, FailuresInBothStyles) {
  struct Case {
    const char* what;
    std::optional<test::ScriptedAnswer> scripted;
    int context;  // 0 signed in, 1 signed out, 2 offline
    std::string message;
    std::string code;
  };
  // A missing code becomes server_error, whereas a code that is present but empty is passed on as
  // empty. Without a message the sentence is built from the status, with sentences of their own
  // for 404 and 401.
  const Case cases[] = {
      {"server code and message", answer(403, {{"error", {{"code", "quota_exceeded"}, {"message", "Quota atteint"}}}}), 0,
       "Quota atteint", "quota_exceeded"},
      {"empty code stays empty", answer(400, {{"error", {{"code", ""}}}}), 0, "le serveur Zentoria a répondu 400", ""},
      {"message only", answer(422, {{"error", {{"message", "Nom trop long"}}}}), 0, "Nom trop long", "server_error"},
      {"HTML 500", raw(500, "<html><body>Erreur</body></html>"), 0, "le serveur Zentoria a répondu 500", "server_error"},
      {"HTML 404", raw(404, "<html>introuvable</html>"), 0, "publication indisponible pour l'instant", "server_error"},
      {"401 without a body", raw(401, ""), 0, "connexion Zentoria refusée : reconnectez l'application", "server_error"},
      {"success that is not JSON", raw(200, "<html>ok</html>"), 0, "réponse illisible du serveur", "server_error"},
      {"no session", std::nullopt, 1, "connectez d'abord votre compte Zentoria", "server_error"},
      {"no network", std::nullopt, 2, "pas de réseau", "offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the answers scripted for the previous case as well as the log.
    gw->reset();
    const auto context = c.context == 0 ? ctx : c.context == 1 ? signed_out() : offline();
    if (c.scripted) {
      // Each command calls its own route, so the answer is scripted on both.
      gw->script("GET", kEspace, {*c.scripted});
      gw->script("PATCH", std::string(kEspace) + "/automatisations/auto_soldes", {*c.scripted});
    }
    auto read = workspace::espace_get("", "fr", std::nullopt, context);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.message);
    auto toggled = workspace::workspace_automation("auto_soldes", true, context);
    ASSERT_FALSE(toggled);
    EXPECT_EQ(toggled.error(), c.code);
  }
}

TEST_F(WorkspaceTest, RenameAndAutomation) {
  // A dot, a slash, nothing at all, 101 characters and a space: each is refused before any
  // request, as the empty log after the loop confirms.
  for (const std::string& bad : std::vector<std::string>{"prj.x", "prj/x", "", std::string(101, 'a'), "prj x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(workspace::workspace_rename(bad, "Nom", ctx).error(), "projet inconnu");
    EXPECT_EQ(workspace::workspace_automation(bad, true, ctx).error(), "not_found");
  }
  EXPECT_TRUE(sent().empty());

  auto renamed = workspace::workspace_rename("prj_podcast", "  Podcast du jeudi ", ctx);
  ASSERT_TRUE(renamed) << renamed.error();
  // The name is not trimmed; the spaces reach the server and come back.
  EXPECT_EQ((*renamed)["project"]["name"], "  Podcast du jeudi ");
  auto paused = workspace::workspace_automation("auto_soldes", false, ctx);
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ((*paused)["automation"]["state"], "paused");
  auto log = sent();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "PATCH");
  EXPECT_EQ(log[0].url, std::string(kEspace) + "/projets/prj_podcast");
  EXPECT_EQ(json::parse(log[0].body), (json{{"name", "  Podcast du jeudi "}}));
  EXPECT_EQ(log[1].url, std::string(kEspace) + "/automatisations/auto_soldes");
  // The boolean travels as a word: false is sent as "paused".
  EXPECT_EQ(json::parse(log[1].body), (json{{"state", "paused"}}));

  // A well-formed identifier does go out; this not_found is the server's answer, unlike those of
  // the loop above.
  EXPECT_EQ(workspace::workspace_automation("auto_inconnue", true, ctx).error(), "not_found");
  gw->script("PATCH", std::string(kEspace) + "/automatisations/auto_soldes", {raw(200, R"({"ok":true})")});
  // A success without "data" is still a success and gives JSON null.
  EXPECT_EQ(workspace::workspace_automation("auto_soldes", true, ctx).value(), json(nullptr));
}

// A save whose clock moves on by each wait instead of sleeping.
struct FakeClock {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000s;
  // The waits in seconds, in the order they were asked for.
  std::vector<long> waits;
};

// Builds the services of a save on the fake clock. Both hooks hold the clock by reference, so it
// must outlive the save. A reading of `now` returns the time first and then adds `per_request`,
// which stands for the time a request takes.
workspace::SaveServices save_services(const account::GatewayContext& ctx, FakeClock& clock,
                                      std::chrono::seconds per_request = 0s) {
  workspace::SaveServices s;
  s.gateway = ctx;
  s.now = [&clock, per_request] {
    auto t = clock.now;
    clock.now += per_request;
    return t;
  };
  s.sleep = [&clock](std::chrono::seconds wait) {
    clock.waits.push_back(static_cast<long>(wait.count()));
    clock.now += wait;
  };
  return s;
}

// The 409 that asks the caller to wait for a render. Without `retry_after` the field is absent;
// `top_level` puts it beside "error" instead of inside it.
test::ScriptedAnswer rendering(const std::optional<json>& retry_after, bool top_level = false) {
  json body = {{"error", {{"code", "render_needed"}, {"message", "rendu en cours"}}}};
  if (retry_after) (top_level ? body["retryAfter"] : body["error"]["retryAfter"]) = *retry_after;
  return answer(409, body);
}

TEST_F(WorkspaceTest, SaveWaitsForTheRenderThenDownloads) {
  const std::string route = std::string(kEspace) + "/videos/out_teaser/telechargement";
  // Then the route answers for real.
  gw->script("GET", route,
             {rendering(2), rendering(12), rendering(90), rendering(12.5), rendering(-3), rendering("12"),
              rendering(std::nullopt), rendering(12, true)});
  FakeClock clock;
  const fs::path dest = tmp / "Teaser.mp4";
  auto saved = workspace::save_site_video(dest, "out_teaser", "clip", save_services(ctx, clock));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, dest);
  // A whole number is held between 5 and 30: 2 gives 5, 90 gives 30. A fraction, a negative
  // number, text or no value gives 15. The last 12 was read from the top level. Together they make
  // 119 s, still inside the window.
  EXPECT_EQ(clock.waits, (std::vector<long>{5, 12, 30, 15, 15, 15, 15, 12}));

  auto tries = gw->requests(route);
  // Eight scripted 409 and the real answer.
  ASSERT_EQ(tries.size(), 9u);
  EXPECT_EQ(tries[0].url, route + "?type=clip");
  auto stored = gw->requests("/stockage/videos/out_teaser.mp4");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].scheme, "https");
  // Storage is another host than the service, so neither the session token nor the device
  // identifier may go there.
  EXPECT_FALSE(stored[0].header("authorization"));
  EXPECT_FALSE(stored[0].header("x-device-id"));
  EXPECT_EQ(fs::file_size(dest), 96u * 1024u);
  // The download is written under a ".part" name and takes its final name at the end, so none may
  // be left.
  EXPECT_FALSE(fs::exists(tmp / "Teaser.part"));
}

TEST_F(WorkspaceTest, RenderWaitEndsAfterTheWindow) {
  const std::string route = std::string(kEspace) + "/videos/out_interview/telechargement";
  auto keeps = rendering(30);
  // More answers than the window can use, so that the window ends the loop and not the script.
  keeps.times = 50;
  gw->script("GET", route, {keeps});
  FakeClock clock;
  auto saved = workspace::save_site_video(tmp / "x.mp4", "out_interview", std::nullopt, save_services(ctx, clock));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "render_needed");
  // Asked at 0, 30, ... 180 s (not yet past the window), then at 210 s: over.
  EXPECT_EQ(gw->requests(route).size(), 8u);
  // Seven waits of 30 s lead to the last request at 210 s; its 409 is past the window and is not
  // waited on.
  EXPECT_EQ(clock.waits.size(), 7u);

  // The stand-in's own render: one 409 then the address.
  gw->reset();
  // A new clock with an empty list, since the first one already holds seven waits.
  FakeClock again;
  auto done = workspace::save_site_video(tmp / "x.mp4", "out_interview", std::nullopt, save_services(ctx, again));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(again.waits, std::vector<long>{12});
}

TEST_F(WorkspaceTest, SaveRefusals) {
  const std::string route = std::string(kEspace) + "/videos/out_teaser/telechargement";
  const std::string secure = gw->tls_base() + "/stockage/videos/out_teaser.mp4";
  struct Case {
    const char* what;
    std::optional<test::ScriptedAnswer> scripted;
    std::string id;
    int context;  // 0 signed in, 1 signed out, 2 offline
    std::string error;
  };
  const Case cases[] = {
      {"bad identifier", std::nullopt, "out.teaser", 0, "not_found"},
      {"identifier of 101 characters", std::nullopt, std::string(101, 'o'), 0, "not_found"},
      {"another 409 code", answer(409, {{"error", {{"code", "quota_exceeded"}, {"retryAfter", 5}}}}), "out_teaser", 0,
       "quota_exceeded"},
      {"unknown video", std::nullopt, "out_absent", 0, "not_found"},
      {"HTML failure", raw(502, "<html>bad gateway</html>"), "out_teaser", 0, "server_error"},
      {"plain http address", answer(200, {{"data", {{"url", "http://127.0.0.1:1/stockage/v.mp4"}}}}), "out_teaser", 0,
       "export_failed"},
      {"upper-case scheme", answer(200, {{"data", {{"url", "HTTPS://127.0.0.1/v.mp4"}}}}), "out_teaser", 0,
       "export_failed"},
      {"no address", answer(200, {{"data", {{"href", secure}}}}), "out_teaser", 0, "export_failed"},
      {"address too short", answer(200, {{"data", {{"url", "https:/"}}}}), "out_teaser", 0, "export_failed"},
      {"no session", std::nullopt, "out_teaser", 1, "server_error"},
      {"no network", std::nullopt, "out_teaser", 2, "offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gw->reset();
    if (c.scripted) gw->script("GET", route, {*c.scripted});
    FakeClock clock;
    const auto context = c.context == 0 ? ctx : c.context == 1 ? signed_out() : offline();
    auto saved = workspace::save_site_video(tmp / "Clip.mp4", c.id, std::nullopt, save_services(context, clock));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    // Only render_needed is waited for: the quota_exceeded case has a retryAfter of 5 and still
    // returns at once.
    EXPECT_TRUE(clock.waits.empty());
    // No case may reach storage, whichever step refused it.
    for (const auto& r : sent()) EXPECT_EQ(r.path.find("/stockage/"), std::string::npos) << r.url;
    EXPECT_FALSE(fs::exists(tmp / "Clip.mp4"));
    EXPECT_FALSE(fs::exists(tmp / "Clip.part"));
  }
  // The log is reset for each case, so this speaks of the last one, which had no network.
  auto none = sent();
  EXPECT_TRUE(none.empty());
}

TEST_F(WorkspaceTest, FailedDownloadLeavesTheOldFile) {
  const fs::path dest = tmp / "Clip.mp4";
  write_file(dest, "ancienne version");
  // Whatever status storage gives, the caller sees export_failed; a 404 from storage is not turned
  // into not_found.
  for (const auto& failure : {raw(500, "panne"), raw(404, "absent")}) {
    gw->script("GET", "/stockage/videos/out_teaser.mp4", {failure});
    FakeClock clock;
    auto saved = workspace::save_site_video(dest, "out_teaser", std::nullopt, save_services(ctx, clock));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "export_failed");
    // The old file survives because the new bytes go to a separate file that replaces it only once
    // complete.
    EXPECT_EQ(read_file(dest), "ancienne version");
    EXPECT_FALSE(fs::exists(tmp / "Clip.part"));
  }
  // A cut connection halfway through the body.
  test::ScriptedAnswer cut;
  cut.hang_up = true;
  gw->script("GET", "/stockage/videos/out_teaser.mp4", {cut});
  FakeClock clock;
  EXPECT_EQ(workspace::save_site_video(dest, "out_teaser", std::nullopt, save_services(ctx, clock)).error(),
            "export_failed");
  EXPECT_EQ(read_file(dest), "ancienne version");
  // Counting the entries also catches a leftover under a name the test did not think of.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);  // session + Clip.mp4

  // Complete: replaced.
  auto saved = workspace::save_site_video(dest, "out_teaser", std::nullopt, save_services(ctx, clock));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(fs::file_size(dest), 96u * 1024u);
}

TEST_F(WorkspaceTest, PartFileNeverTakesAnotherFile) {
  // Someone else's "Clip.part" stays as it is; so does a link of that name.
  write_file(tmp / "Clip.part", "à quelqu'un d'autre");
  // The link points to nothing, and a plain existence check would call its name free. Opening it
  // for writing would create "ailleurs", which is checked below.
  fs::create_symlink(tmp / "ailleurs", tmp / "Clip (2).part");
  FakeClock clock;
  auto saved = workspace::save_site_video(tmp / "Clip.mp4", "out_teaser", std::nullopt, save_services(ctx, clock));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(tmp / "Clip.part"), "à quelqu'un d'autre");
  EXPECT_FALSE(fs::exists(tmp / "ailleurs"));
  // With "Clip.part" and "Clip (2).part" taken, the third name is used and is gone after the
  // rename.
  EXPECT_FALSE(fs::exists(tmp / "Clip (3).part"));
  EXPECT_EQ(fs::file_size(tmp / "Clip.mp4"), 96u * 1024u);

  // A destination that is itself a ".part" name is not written directly.
  write_file(tmp / "Video.part", "ancien");
  gw->script("GET", "/stockage/videos/out_teaser.mp4", {raw(500, "panne")});
  EXPECT_FALSE(workspace::save_site_video(tmp / "Video.part", "out_teaser", std::nullopt, save_services(ctx, clock)));
  // The part file of "Video.part" would bear the same name as the destination. A second name is
  // used, so a failed download does not harm the old content.
  EXPECT_EQ(read_file(tmp / "Video.part"), "ancien");
  EXPECT_FALSE(fs::exists(tmp / "Video (2).part"));
  ASSERT_TRUE(workspace::save_site_video(tmp / "Video.part", "out_teaser", std::nullopt, save_services(ctx, clock)));
  EXPECT_EQ(fs::file_size(tmp / "Video.part"), 96u * 1024u);
}

TEST_F(WorkspaceTest, SaveCommandAsksFirst) {
  struct Dialog {
    shell::SaveDialogOptions options;
    std::optional<std::string> choice;
  };
  // Shared, because the callback installed in the picker services keeps its own reference to it.
  auto dialog = std::make_shared<Dialog>();
  auto services = clips::PickerServices::current();
  services.pick_save_path = [dialog](const shell::SaveDialogOptions& o, std::function<void(std::optional<std::string>)> done) {
    dialog->options = o;
    done(dialog->choice);
  };
  clips::set_picker_services(services);

  // Runs the command and turns its answer into a pair: success or not, and the value. The answer
  // may come from another thread, hence the promise and the limited wait.
  auto run = [&](json args) {
    auto promise = std::make_shared<std::promise<std::pair<bool, json>>>();
    auto future = promise->get_future();
    auto responder = std::make_shared<shell::Responder>([promise](bool ok, json v) { promise->set_value({ok, v}); });
    workspace::workspace_video_save(core::Args(std::move(args)), responder, [&] {
      workspace::SaveServices s;
      s.gateway = ctx;
      // Waits for a render cost no time here.
      s.sleep = [](std::chrono::seconds) {};
      return s;
    }());
    responder.reset();
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
  };

  auto cancelled = run({{"outputId", "out_teaser"}, {"name", "Mon clip: partie 1/2"}, {"label", "Vidéo"}});
  EXPECT_TRUE(cancelled.first);
  // A closed dialog is a success with null and not an error, and it sends nothing.
  EXPECT_EQ(cancelled.second, json(nullptr));
  EXPECT_TRUE(sent().empty());
  // The colon and the slash cannot stay in a file name; a single space remains where each stood,
  // and the extension is added.
  EXPECT_EQ(dialog->options.proposed_name, "Mon clip partie 1 2.mp4");
  EXPECT_EQ(dialog->options.filter.name, "Vidéo");
  EXPECT_EQ(dialog->options.filter.extensions, std::vector<std::string>{"mp4"});

  dialog->choice = (tmp / "Choisi.mp4").string();
  auto saved = run({{"outputId", "out_pub_soldes"}, {"kind", "pub"}, {"name", nullptr}, {"label", nullptr}});
  EXPECT_TRUE(saved.first) << saved.second;
  EXPECT_EQ(saved.second, (tmp / "Choisi.mp4").string());
  // Null is accepted for name and label: the proposed name falls back to "clip" and the filter to
  // "Video".
  EXPECT_EQ(dialog->options.proposed_name, "clip.mp4");
  EXPECT_EQ(dialog->options.filter.name, "Video");

  // The dialog comes first even for an identifier that is then refused.
  dialog->choice = (tmp / "Refus.mp4").string();
  gw->clear_requests();
  auto refused = run({{"outputId", "a/b"}});
  // The identifier is checked after the dialog has answered, still before any request.
  EXPECT_FALSE(refused.first);
  EXPECT_EQ(refused.second, "not_found");
  EXPECT_TRUE(sent().empty());
  clips::set_picker_services(clips::PickerServices::current());
}

TEST_F(WorkspaceTest, DeleteVideo) {
  // Too long by one character, so refused without a request; the log below starts with the next
  // call.
  EXPECT_EQ(workspace::workspace_video_delete(std::string(101, 'v'), "pub", ctx).error(), "not_found");
  EXPECT_TRUE(sent().empty());
  // This one does reach the server, which finds no video of that kind under the identifier. It is
  // entry 0 of the log, and the real deletion is entry 1.
  EXPECT_EQ(workspace::workspace_video_delete("out_teaser", "pub", ctx).error(), "not_found");  // it is a clip
  auto deleted = workspace::workspace_video_delete("out_pub_soldes", "pub", ctx);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ((*deleted)["deleted"], true);
  auto log = sent();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].method, "DELETE");
  EXPECT_EQ(log[1].url, std::string(kEspace) + "/videos/out_pub_soldes?type=pub");
  EXPECT_TRUE(log[1].body.empty());
  EXPECT_EQ(workspace::workspace_video_delete("out_teaser", "Clip", offline()).error(), "offline");
}

// An upload takes three requests: declare the type and size to the service, PUT the bytes to the
// address it returns, then report completion. The log is checked in that order.
TEST_F(WorkspaceTest, EditReferenceUploadGetDelete) {
  const std::string refs = std::string(kEspace) + "/projets/prj_printemps/references";
  auto up = workspace::edit_reference_upload("prj_printemps", "image/png", "QUJD", ctx);
  ASSERT_TRUE(up) << up.error();
  const std::string id = (*up)["id"];
  EXPECT_EQ(*up, (json{{"id", id}, {"status", "processing"}}));
  auto log = sent();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].url, refs);
  // The size is that of the decoded bytes: "QUJD" is four characters of base64 for the three bytes
  // "ABC".
  EXPECT_EQ(json::parse(log[0].body), (json{{"contentType", "image/png"}, {"size", 3}}));
  EXPECT_EQ(log[1].method, "PUT");
  EXPECT_EQ(log[1].scheme, "https");
  EXPECT_EQ(log[1].body, "ABC");
  EXPECT_EQ(log[1].header("content-type"), "image/png");
  // The storage address must work by itself; the session token is not sent there.
  EXPECT_FALSE(log[1].header("authorization"));
  EXPECT_EQ(log[2].url, refs + "/" + id + "/complete");
  EXPECT_EQ(log[2].body, "{}");

  auto got = workspace::edit_reference_get("prj_printemps", id, ctx);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["status"], "ready");
  auto deleted = workspace::edit_reference_delete("prj_printemps", id, ctx);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(workspace::edit_reference_get("prj_printemps", id, ctx).error(), "not_found");

  // Nothing decoded: size 0 and an empty body.
  gw->clear_requests();
  // Empty data is valid base64 for no bytes, so all three requests are still made.
  ASSERT_TRUE(workspace::edit_reference_upload("prj_printemps", "image/webp", "", ctx));
  log = sent();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(json::parse(log[0].body)["size"], 0);
  EXPECT_TRUE(log[1].body.empty());
}

TEST_F(WorkspaceTest, EditReferenceRefusals) {
  const std::string refs = std::string(kEspace) + "/projets/prj_printemps/references";
  struct Case {
    const char* what;
    std::string project, type, data;
    std::string error;
  };
  // Refused before any request. The type must match exactly, without capitals or parameters, and
  // the base64 must be padded and free of line breaks.
  const Case before[] = {
      {"bad project", "prj/x", "image/png", "QUJD", "project_missing"},
      {"image/jpg", "prj_printemps", "image/jpg", "QUJD", "invalid_request"},
      {"upper case", "prj_printemps", "IMAGE/PNG", "QUJD", "invalid_request"},
      {"parameter", "prj_printemps", "image/png; charset=binary", "QUJD", "invalid_request"},
      {"no padding", "prj_printemps", "image/png", "QQ", "invalid_request"},
      {"line break", "prj_printemps", "image/png", "QUJD\nQUJD", "invalid_request"},
  };
  for (const auto& c : before) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(workspace::edit_reference_upload(c.project, c.type, c.data, ctx).error(), c.error);
  }
  EXPECT_EQ(workspace::edit_reference_get("prj_printemps", std::string(101, 'r'), ctx).error(), "invalid_request");
  EXPECT_EQ(workspace::edit_reference_delete("prj_printemps", std::string(101, 'r'), ctx).error(), "invalid_request");
  // A bad project is invalid_request here, whereas an upload calls it project_missing.
  EXPECT_EQ(workspace::edit_reference_delete("prj printemps", "ref_1", ctx).error(), "invalid_request");
  EXPECT_TRUE(sent().empty());

  // Declaration answers that stop before any upload.
  const std::string secure = gw->tls_base() + "/stockage/references/ref_x";
  // An identifier with a slash, a missing address and an address without TLS all count as a faulty
  // answer of the server. An error code of its own is passed on.
  const std::pair<json, std::string> declared[] = {
      {{{"data", {{"id", "ref/x"}, {"uploadUrl", secure}}}}, "server_error"},
      {{{"data", {{"id", "ref_x"}}}}, "server_error"},
      {{{"data", {{"id", "ref_x"}, {"uploadUrl", gw->base() + "/stockage/references/ref_x"}}}}, "server_error"},
      {{{"error", {{"code", "too_large"}}}}, "too_large"},
  };
  for (const auto& [body, error] : declared) {
    SCOPED_TRACE(body.dump());
    gw->clear_requests();
    gw->script_json("POST", refs, body.contains("error") ? 413 : 201, body);
    EXPECT_EQ(workspace::edit_reference_upload("prj_printemps", "image/png", "QUJD", ctx).error(), error);
    // The declaration alone was sent: neither bytes nor a completion follow a bad answer.
    EXPECT_EQ(sent().size(), 1u);
  }
  EXPECT_EQ(workspace::edit_reference_upload("prj_printemps", "image/png", "QUJD", offline()).error(), "offline");
}

// Unlike the clip uploads to the cloud, a redirect from storage counts as stored here: the 302 is
// accepted, its address is not visited and the completion goes out.
TEST_F(WorkspaceTest, StorageRedirectCountsAndIsNotFollowed) {
  const std::string refs = std::string(kEspace) + "/projets/prj_printemps/references";
  gw->script_json("POST", refs, 201, {{"data", {{"id", "ref_moved"}, {"uploadUrl", gw->tls_base() + "/stockage/put"}}}});
  test::ScriptedAnswer moved;
  moved.status = 302;
  moved.headers = {{"location", gw->tls_base() + "/stockage/ailleurs"}};
  gw->script("PUT", "/stockage/put", {moved});
  gw->script_json("POST", refs + "/ref_moved/complete", 200, {{"data", {{"id", "ref_moved"}}}});
  auto up = workspace::edit_reference_upload("prj_printemps", "image/jpeg", "QQ==", ctx);
  ASSERT_TRUE(up) << up.error();
  // The completion answer has no status, so the field is there with null.
  EXPECT_EQ(*up, (json{{"id", "ref_moved"}, {"status", nullptr}}));
  EXPECT_TRUE(gw->requests("/stockage/ailleurs").empty());
  EXPECT_EQ(gw->requests(refs + "/ref_moved/complete").size(), 1u);

  gw->script_json("POST", refs, 201, {{"data", {{"id", "ref_broken"}, {"uploadUrl", gw->tls_base() + "/stockage/put"}}}});
  gw->script("PUT", "/stockage/put", {raw(403, "refusé")});
  EXPECT_EQ(workspace::edit_reference_upload("prj_printemps", "image/jpeg", "QQ==", ctx).error(), "upload_failed");
  // After a refused PUT the service must not be told that the file has arrived.
  EXPECT_TRUE(gw->requests(refs + "/ref_broken/complete").empty());
}

}  // namespace

namespace {

TEST_F(WorkspaceTest, PlainClientSchemesAndRedirects) {
  // Six hops over TLS: /hop/0 -> /hop/1 -> ... -> /hop/6, which answers.
  for (int i = 0; i < 6; ++i) {
    test::ScriptedAnswer moved;
    moved.status = 302;
    moved.headers = {{"location", gw->tls_base() + "/hop/" + std::to_string(i + 1)}};
    // Two fetches go through most of these hops, so one answer each would not do.
    moved.times = 10;
    gw->script("GET", "/hop/" + std::to_string(i), {moved});
  }
  gw->script("GET", "/hop/6", {[] {
               auto a = raw(200, "arrivé");
               a.times = 10;
               return a;
             }()});
  auto fetch = [&](const std::string& url) {
    net::HttpRequest r;
    r.url = url;
    r.timeout = 30s;
    return workspace::plain_request(r, ctx);
  };
  // From /hop/1 to /hop/6 there are five redirects, the most that are followed; from /hop/0 there
  // are six, and the fetch fails with a redirect error.
  auto five = fetch(gw->tls_base() + "/hop/1");
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_EQ(five->body, "arrivé");
  auto six = fetch(gw->tls_base() + "/hop/0");
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().kind, net::HttpError::Kind::redirect);

  // Plain http only to the loopback base of this (test) build.
  gw->clear_requests();
  // Another loopback port, another host, the base without a path and another scheme. The bare base
  // is refused although the same base followed by a path is accepted below.
  for (const std::string& url : {std::string("http://127.0.0.1:") + std::to_string(test::closed_port()) + "/x",
                                 std::string("http://example.test/x"), gw->base(), std::string("ftp://127.0.0.1/x")}) {
    SCOPED_TRACE(url);
    auto refused = fetch(url);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, net::HttpError::Kind::other);
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(fetch(gw->base() + "/hop/6"));
}

}  // namespace

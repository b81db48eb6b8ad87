// Publishing a workspace video and the account, post and TikTok data commands, through the
// dispatcher against the stand-in service.
#include "app/dispatch.h"
#include "publish/account_data.h"
#include "publish/publish_commands.h"

#include "page_call.h"
#include "publish_fixture.h"

#include <gtest/gtest.h>

using namespace zentoria;
using nlohmann::json;

namespace {

constexpr const char* kApi = "/api/desktop/v1/publication";

class PublishData : public test::PublishCommandFixture {
 protected:
  // Builds a request that passes the checks, then lets a case spoil or extend it. update()
  // replaces top-level members whole, so a case that gives accountIds swaps the entire list
  // instead of adding to it.
  static json site(json extra = json::object()) {
    json r = {{"videoId", "vid_1"}, {"accountIds", {"acc_youtube", "acc_tiktok"}}};
    r.update(extra);
    return r;
  }
  json last_opening() { return gw->state()["publication"]["openings"].back(); }
};

}  // namespace

// Some requests carry two faults, and the text that comes back shows which check runs first. "v.1"
// with privacy "Public" gets the account message, so identifiers are checked before privacy;
// "Public" with mode "x" gets the privacy message, so privacy is checked before the TikTok mode.
TEST_F(PublishData, SiteVideoChecksInOrder) {
  struct Case {
    json request;
    std::string error;
  } cases[] = {
      {site({{"accountIds", json::array()}}), "choisissez au moins un compte"},
      {site({{"videoId", std::string(65, 'v')}}), "choisissez au moins un compte"},
      {site({{"videoId", ""}}), "choisissez au moins un compte"},
      {site({{"accountIds", {"acc_youtube", "acc tiktok"}}}), "choisissez au moins un compte"},
      {site({{"videoId", "v.1"}, {"youtubePrivacy", "Public"}}), "choisissez au moins un compte"},
      {site({{"youtubePrivacy", "Public"}, {"tiktok", {{"mode", "x"}}}}), "visibilité YouTube inconnue"},
      {site({{"tiktok", "direct"}}), "mode TikTok inconnu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    auto answer = test::dispatch_and_wait("publish_site_video", {{"request", c.request}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.error);
  }
  // An empty log for the route shows that the seven refusals came before a request left the
  // application.
  EXPECT_TRUE(gw->requests(std::string(kApi) + "/posts").empty());
}

// Follows the optional members from the page's request into the posted body. youtubePrivacy
// travels as privacy and defaults to "public". An unusable videoType, scheduledAt or tz is left
// out while the publication still goes ahead: tz is kept at 64 characters and dropped at 65, and
// scheduledAt is dropped when empty or 41 long. A caption is shortened instead, from 2300
// characters to 2200. A null tiktok counts as not given.
TEST_F(PublishData, SiteVideoBody) {
  struct Case {
    json extra;
    json expect;        // members that must be in the body, as sent
    std::vector<const char*> absent;
  } cases[] = {
      {json::object(), {{"caption", ""}, {"title", ""}, {"privacy", "public"}, {"videoId", "vid_1"}},
       {"videoType", "tiktok", "scheduledAt", "tz"}},
      {{{"videoType", "pub"}, {"scheduledAt", "next"}, {"tz", std::string(64, 'z')}},
       {{"videoType", "pub"}, {"scheduledAt", "next"}, {"tz", std::string(64, 'z')}}, {}},
      {{{"videoType", "clip"}, {"tiktok", nullptr}}, {{"videoType", "clip"}}, {"tiktok"}},
      {{{"videoType", "Pub"}, {"scheduledAt", ""}, {"tz", std::string(65, 'z')}}, json::object(),
       {"videoType", "scheduledAt", "tz"}},
      {{{"videoType", "story"}, {"scheduledAt", std::string(41, '1')}}, json::object(), {"videoType", "scheduledAt"}},
      {{{"tiktok", {{"mode", "inbox"}}}, {"youtubePrivacy", "unlisted"}, {"caption", std::string(2300, 'c')}},
       {{"tiktok", {{"mode", "inbox"}}}, {"privacy", "unlisted"}, {"caption", std::string(2200, 'c')}}, {}},
  };
  for (const auto& c : cases) {
    // The trace is cut to 200 characters so that the 2300-character caption does not flood a
    // failure message.
    SCOPED_TRACE(c.extra.dump().substr(0, 200));
    auto answer = test::dispatch_and_wait("publish_site_video", {{"request", site(c.extra)}});
    ASSERT_TRUE(answer.ok) << answer.value;
    // The service's answer as it came.
    ASSERT_EQ(answer.value["posts"].size(), 2u);
    EXPECT_EQ(answer.value["posts"][0]["video"]["id"], "vid_1");
    auto body = last_opening();
    EXPECT_EQ(body["accountIds"], json({"acc_youtube", "acc_tiktok"}));
    // body is a mutable copy, so indexing a key it lacks yields null. No expected value here is
    // null, so an absent member fails the comparison and its name is printed.
    for (const auto& [key, value] : c.expect.items()) EXPECT_EQ(body[key], value) << key;
    for (const char* key : c.absent) EXPECT_FALSE(body.contains(key)) << key;
  }
  // The service's own refusal is the error.
  gw->script_json("POST", std::string(kApi) + "/posts", 409, {{"error", {{"message", "vidéo encore en rendu"}}}});
  EXPECT_EQ(test::dispatch_and_wait("publish_site_video", {{"request", site()}}).value, "vidéo encore en rendu");
}

// Each row must cause exactly one request with this method and URL. refresh adds its parameter
// when true and nothing when false. Cursor 0 is a real value and is sent, while a null cursor and
// an absent one both leave the parameter out.
TEST_F(PublishData, DataCommandPaths) {
  struct Case {
    const char* command;
    json args;
    std::string method;
    std::string url;  // after the publication prefix
  } cases[] = {
      {"publish_accounts", json::object(), "GET", "/comptes"},
      {"publish_account_posts", {{"accountId", "acc_tiktok"}}, "GET", "/posts?accountId=acc_tiktok"},
      {"tiktok_stats", {{"accountId", "acc_tiktok"}, {"refresh", false}}, "GET", "/comptes/acc_tiktok/stats"},
      {"tiktok_stats", {{"accountId", "acc_tiktok"}, {"refresh", true}}, "GET", "/comptes/acc_tiktok/stats?refresh=1"},
      {"tiktok_creator", {{"accountId", "acc_tiktok"}}, "GET", "/comptes/acc_tiktok/createur"},
      {"tiktok_videos", {{"accountId", "acc_tiktok"}, {"cursor", 0}}, "GET", "/comptes/acc_tiktok/videos?cursor=0"},
      {"tiktok_videos", {{"accountId", "acc_tiktok"}, {"cursor", nullptr}}, "GET", "/comptes/acc_tiktok/videos"},
      {"tiktok_videos", {{"accountId", "acc_tiktok"}}, "GET", "/comptes/acc_tiktok/videos"},
      {"publish_mark", {{"accountId", "acc_tiktok"}}, "POST", "/comptes/acc_tiktok/publications"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    // Without this, the log would still hold the earlier rows' requests and the size check of one
    // would fail from the second row on.
    gw->clear_requests();
    auto answer = test::dispatch_and_wait(c.command, c.args);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_TRUE(answer.value.is_object());
    auto logged = gw->requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, c.method);
    EXPECT_EQ(logged[0].url, std::string(kApi) + c.url);
  }
  // The table's last row marked a publication with neither at nor projectId; both are posted as
  // explicit nulls. Index 0 holds because that row is the table's single publish_mark.
  EXPECT_EQ(gw->state()["publication"]["marks"][0]["body"], (json{{"at", nullptr}, {"projectId", nullptr}}));
  auto marked = test::dispatch_and_wait("publish_mark",
                                        {{"accountId", "acc_youtube"}, {"at", "2026-05-01T10:00:00Z"}, {"projectId", "sp_1"}});
  ASSERT_TRUE(marked.ok) << marked.value;
  EXPECT_EQ(marked.value["publication"]["at"], "2026-05-01T10:00:00Z");
  // This is the second mark of the test, hence index 1; another publish_mark row in the table
  // would shift both indexes.
  EXPECT_EQ(gw->state()["publication"]["marks"][1]["body"],
            (json{{"at", "2026-05-01T10:00:00Z"}, {"projectId", "sp_1"}}));
}

TEST_F(PublishData, RefusalsAndNoNetwork) {
  // The identifier becomes part of the URL, where a slash or question mark would change the route
  // or start a query. Length 65 and the empty string are refused with the same text.
  for (std::string bad : {std::string(65, 'a'), std::string("a/b"), std::string("a?b"), std::string()}) {
    SCOPED_TRACE(bad);
    for (const char* command : {"publish_account_posts", "tiktok_creator"})
      EXPECT_EQ(test::dispatch_and_wait(command, {{"accountId", bad}}).value, "compte inconnu");
    EXPECT_EQ(test::dispatch_and_wait("tiktok_stats", {{"accountId", bad}, {"refresh", true}}).value, "compte inconnu");
    EXPECT_EQ(test::dispatch_and_wait("tiktok_videos", {{"accountId", bad}}).value, "compte inconnu");
    EXPECT_EQ(test::dispatch_and_wait("publish_mark", {{"accountId", bad}}).value, "compte inconnu");
  }
  EXPECT_TRUE(gw->requests().empty());

  // Wrong argument types fail in the dispatcher, before any work.
  for (const json& args : {json{{"accountId", "acc_tiktok"}, {"cursor", -1}},
                           json{{"accountId", "acc_tiktok"}, {"cursor", 1.5}}}) {
    // The cursor must be a non-negative integer: -1 and 1.5 are both rejected without waiting for
    // a job.
    auto answer = test::dispatch_at_once("tiktok_videos", args);
    EXPECT_FALSE(answer.ok);
  }
  // refresh must be a real boolean and has no default, so the string "true" and an absent member
  // both fail.
  EXPECT_FALSE(test::dispatch_at_once("tiktok_stats", {{"accountId", "acc_tiktok"}, {"refresh", "true"}}).ok);
  EXPECT_FALSE(test::dispatch_at_once("tiktok_stats", {{"accountId", "acc_tiktok"}}).ok);

  // A copy of the fixture's services pointed at a port where nothing listens, so each connection
  // is refused and the commands must turn that into the one offline message.
  auto closed = services;
  closed.gateway.base = "http://127.0.0.1:" + std::to_string(test::closed_port());
  publish::override_publish_services(closed);
  const std::string offline = "pas de réseau : la publication demande une connexion internet";
  std::pair<const char*, json> calls[] = {
      {"publish_accounts", json::object()},
      {"publish_account_posts", {{"accountId", "acc_tiktok"}}},
      {"tiktok_stats", {{"accountId", "acc_tiktok"}, {"refresh", false}}},
      {"tiktok_creator", {{"accountId", "acc_tiktok"}}},
      {"tiktok_videos", {{"accountId", "acc_tiktok"}}},
      {"publish_mark", {{"accountId", "acc_tiktok"}}},
      {"publish_site_video", {{"request", site()}}},
      {"publish_status", {{"postId", "post_1"}}},
  };
  for (const auto& [command, args] : calls) EXPECT_EQ(test::dispatch_and_wait(command, args).value, offline) << command;
}

TEST_F(PublishData, OpenPost) {
  // Refused for its host; the next address has an accepted site but plain http.
  EXPECT_EQ(test::dispatch_at_once("open_post", {{"url", "https://www.facebook.com/reel/1"}}).value, "adresse refusée");
  EXPECT_EQ(test::dispatch_at_once("open_post", {{"url", "http://www.youtube.com/shorts/1"}}).value, "adresse refusée");

  // No launcher can start here; the last way records the one address it was given.
  test::TempDir empty_bin;
  // Shared ownership lets the opener, and whatever copies are made of it, write to the same list
  // the test reads afterwards.
  auto opened = std::make_shared<std::vector<std::string>>();
  account::OpenServices open;
  open.launch.env = base::Env();
  // PATH and the launcher folder both name an empty directory, so the search for a launcher finds
  // nothing and falls through to the opener.
  open.launch.env.set("PATH", empty_bin.path().string());
  open.launch.launcher_dir = empty_bin.path();
  open.opener = [opened](const std::string& url) -> std::expected<void, std::string> {
    opened->push_back(url);
    return {};
  };
  // A successful opening must neither report nor emit; either callback fails the test when called.
  open.report = [](account::ReportRecord) { ADD_FAILURE() << "nothing to report"; };
  open.emit = [](std::string_view, const json&) { ADD_FAILURE() << "nothing to announce"; };
  auto answer = publish::open_post("https://youtube.com/shorts/abc?x=1&y=2", open);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  // The address reaches the opener once and unchanged, with its query and ampersand intact.
  EXPECT_EQ(*opened, std::vector<std::string>{"https://youtube.com/shorts/abc?x=1&y=2"});
  // The space alone is enough to refuse an address on a site that is otherwise plausible, with the
  // same text as a refused host.
  EXPECT_EQ(publish::open_post("https://www.tiktok.com/a b", open).error(), "adresse refusée");
}

// publish_clip and publish_status as the page calls them: through the dispatcher, against the
// stand-in service and its platforms, with pauses recorded instead of slept.
#include "app/dispatch.h"
#include "clips/library.h"
#include "core/app_state.h"
#include "publish/publish_commands.h"

#include "page_call.h"
#include "publish_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace zentoria;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPosts = "/api/desktop/v1/publication/posts";

class PublishCommands : public test::PublishCommandFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first because `tmp` comes from it. If it fails, the set-up stops here
    // instead of going on with half a fixture.
    ASSERT_NO_FATAL_FAILURE(PublishCommandFixture::SetUp());
    auto state = std::make_shared<core::AppState>();
    data = tmp / "data";
    clip_file = data / "projects" / "p1" / "clip-00.mp4";
    test::make_sized_file(clip_file, 20000);
    // The stream is a temporary, closed at the end of this statement, so the library is on disk
    // before any command reads it. The clip runs from 1 to 31.5 seconds, which gives the 30.5
    // checked later.
    std::ofstream(clips::library_path(data)) << json{
        {"projects",
         {{{"id", "p1"},
           {"clips", {{{"index", 0}, {"status", "done"}, {"output", clip_file.string()}, {"startSec", 1}, {"endSec", 31.5}}}}}}}}
                                                     .dump();
    core::register_state(state);
    // The state must be registered before this line, which reaches it through core::state().
    core::state()->paths.data_dir = data;
  }

  // `base` is taken by value and keys in `extra` replace those it already has, so the caller's
  // request is left as it was.
  static json with(json base, const json& extra) {
    base.update(extra);
    return base;
  }
  static json request(json accounts) {
    return {{"projectId", "p1"}, {"clipIndex", 0}, {"accountIds", std::move(accounts)}, {"caption", "Un clip"}};
  }
  // (postId, state, ratio) of every event, in order.
  std::vector<std::string> trail() {
    std::vector<std::string> out;
    for (const auto& e : recorder->taken_events()) {
      const auto& v = e["value"];
      // std::to_string writes "0.000000", and three characters of it keep one decimal: "0.0" or
      // "1.0".
      out.push_back(v["postId"].get<std::string>() + " " + v["state"].get<std::string>() + " " +
                    std::to_string(v["ratio"].get<double>()).substr(0, 3));
    }
    return out;
  }

  fs::path data;
  fs::path clip_file;
};

}  // namespace

TEST_F(PublishCommands, TwoAccountsEndToEnd) {
  auto answer = test::dispatch_and_wait("publish_clip", {{"request", request({"acc_youtube", "acc_tiktok"})}});
  ASSERT_TRUE(answer.ok) << answer.value;
  // All the events of post_1 come before the first of post_2. The 20000 bytes fit in one part, so
  // the upload ratio goes straight from 0 to 1.
  EXPECT_EQ(trail(), (std::vector<std::string>{"post_1 uploading 0.0", "post_1 uploading 1.0", "post_1 processing 1.0",
                                               "post_1 published 1.0", "post_1 published 1.0", "post_2 uploading 0.0",
                                               "post_2 uploading 1.0", "post_2 processing 1.0",
                                               "post_2 published 1.0", "post_2 published 1.0"}));
  const auto& posts = answer.value["posts"];
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["accountId"], "acc_youtube");
  EXPECT_EQ(posts[0]["platform"], "youtube");
  EXPECT_EQ(posts[0]["url"], "https://www.youtube.com/shorts/post_1");
  EXPECT_EQ(posts[1]["state"], "published");
  // The events keep the record's key order.
  EXPECT_TRUE(recorder->taken_events()[0]["text"].get<std::string>().starts_with(
      R"({"projectId":"p1","clipIndex":0,"postId":"post_1","platform":"youtube","accountId":"acc_youtube","state")"));

  auto st = gw->state()["publication"];
  EXPECT_EQ(st["openings"][0]["size"], 20000);
  EXPECT_EQ(st["openings"][0]["durationSec"], 30.5);
  EXPECT_EQ(st["openings"][0]["privacy"], "public");
  // Only the YouTube report carries a video identifier, the one its upload returned; the TikTok
  // report says no more than ok.
  EXPECT_EQ(st["reports"][0]["body"], (json{{"ok", true}, {"videoId", "yt_post_1"}}));
  EXPECT_EQ(st["reports"][1]["body"], (json{{"ok", true}}));
  EXPECT_EQ(gw->state()["platforms"]["uploads"]["post_1"]["held"], 20000);

  auto status = test::dispatch_and_wait("publish_status", {{"postId", "post_2"}});
  ASSERT_TRUE(status.ok) << status.value;
  EXPECT_EQ(status.value["status"], "published");
  // A space is not allowed in an identifier, so this one gets the same error as an unknown post.
  EXPECT_EQ(test::dispatch_and_wait("publish_status", {{"postId", "post 2"}}).value, "publication inconnue");
}

TEST_F(PublishCommands, FailedFirstUploadThenAGoodSecond) {
  test::ScriptedAnswer refused;
  refused.status = 403;
  gw->script("PUT", "/__platform/youtube/post_1", {refused});
  auto answer = test::dispatch_and_wait("publish_clip", {{"request", request({"acc_youtube", "acc_facebook"})}});
  // The command still succeeds when one upload fails: the failure is told in that post's record
  // and in the report to the service, and the next account gets its turn.
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(trail(), (std::vector<std::string>{"post_1 uploading 0.0", "post_1 failed 0.0", "post_2 uploading 0.0",
                                               "post_2 uploading 1.0", "post_2 processing 1.0",
                                               "post_2 published 1.0", "post_2 published 1.0"}));
  const auto& posts = answer.value["posts"];
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["state"], "failed");
  EXPECT_EQ(posts[0]["error"], "envoi à YouTube : refusé (403)");
  EXPECT_EQ(posts[1]["state"], "published");
  EXPECT_EQ(gw->state()["publication"]["reports"][0]["body"],
            (json{{"ok", false}, {"error", "envoi à YouTube : refusé (403)"}}));
}

TEST_F(PublishCommands, ThreePostsForTwoAccounts) {
  const std::string platform = https_base() + "/__platform/";
  // `extra` is merged last, so it can replace the status set here, as post_b does.
  auto post = [&](std::string id, std::string platform_name, json extra = json::object()) {
    json p = {{"id", id}, {"platform", platform_name}, {"status", "uploading"},
              {"upload", {{"url", platform + (platform_name == "youtube" ? "youtube/" : "single/") + id}}}};
    p.update(extra);
    return p;
  };
  // post_3 is read by the follow-up from the stand-in's own list, so it must exist there.
  gw->set_state({{"publication",
                  {{"accounts", gw->state()["publication"]["accounts"]},
                   {"posts", {{"post_a", {{"id", "post_a"}, {"status", "uploading"}, {"platform", "youtube"}}},
                              {"post_b", {{"id", "post_b"}, {"status", "uploading"}, {"platform", "facebook"}}},
                              {"post_c", {{"id", "post_c"}, {"status", "uploading"}, {"platform", "facebook"}}}}},
                   {"openings", json::array()}, {"reports", json::array()}, {"marks", json::array()},
                   {"readingsToPublish", 1}, {"sequence", 0}}}});
  // Five posts come back for two accounts, each on a different course: post_a and post_c upload,
  // "bad/id" is dropped for its slash, post_b arrives already failed, and post_d has no upload
  // address.
  json opened = json::array({post("post_a", "youtube"), post("bad/id", "facebook"),
                              post("post_b", "facebook", {{"status", "failed"}, {"error", "quota"}}),
                              post("post_c", "facebook"), json{{"id", "post_d"}, {"platform", "instagram"}}});
  gw->script_json("POST", kPosts, 200, json{{"data", json{{"posts", opened}}}});
  auto answer = test::dispatch_and_wait("publish_clip", {{"request", request({"acc_youtube", "acc_facebook"})}});
  ASSERT_TRUE(answer.ok) << answer.value;
  const auto& posts = answer.value["posts"];
  ASSERT_EQ(posts.size(), 4u);  // the slash identifier is dropped
  EXPECT_EQ(posts[0]["state"], "published");
  EXPECT_EQ(posts[1]["postId"], "post_b");
  // Accounts are paired by position in the service's list, counted before the drop. Counted after
  // it, post_b would be at position 1 and wrongly get acc_facebook.
  EXPECT_EQ(posts[1]["accountId"], "");  // position 2 of 2 accounts
  // The service's own error is kept for a post it returned as failed.
  EXPECT_EQ(posts[1]["error"], "quota");
  EXPECT_EQ(posts[2]["postId"], "post_c");
  EXPECT_EQ(posts[2]["accountId"], "");
  EXPECT_EQ(posts[2]["state"], "published");
  EXPECT_EQ(posts[3]["error"], "la plateforme n'a pas ouvert l'envoi");
  EXPECT_TRUE(gw->requests("/__platform/single/bad/id").empty());
  // The failed and dropped posts before it do not keep post_c from being uploaded, once.
  EXPECT_EQ(gw->requests("/__platform/single/post_c").size(), 1u);
}

TEST_F(PublishCommands, ChecksBeforeAnyRequest) {
  struct Case {
    json request;
    std::string error;
  } cases[] = {
      {{{"projectId", "nope"}, {"clipIndex", 0}, {"accountIds", json::array()}}, "projet introuvable"},
      {request(json::array()), "choisissez au moins un compte"},
      {with(request({"acc_youtube"}), {{"youtubePrivacy", "Public"}}), "visibilité YouTube inconnue"},
      {with(request({"acc_youtube"}), {{"tiktok", "direct"}}), "mode TikTok inconnu"},
      {with(request({"acc_youtube"}), {{"tiktok", {{"mode", "later"}}}}), "mode TikTok inconnu"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    auto answer = test::dispatch_and_wait("publish_clip", {{"request", c.request}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.error);
  }
  // This request cannot be read into its type, with its negative index and no accountIds, so the
  // error is about the arguments and not one of the command's own checks.
  auto typed = test::dispatch_and_wait("publish_clip", {{"request", {{"projectId", "p1"}, {"clipIndex", -1}}}});
  EXPECT_FALSE(typed.ok);
  EXPECT_TRUE(typed.value.get<std::string>().starts_with("invalid args `request`")) << typed.value;
  // These two checks must stay before the last part of the test, which does send a request.
  EXPECT_TRUE(gw->requests(kPosts).empty());
  EXPECT_TRUE(recorder->taken_events().empty());

  // `posts` is an object here instead of a list, so the command fails as a whole and no single
  // post is marked failed.
  gw->script_json("POST", kPosts, 200, json{{"data", json{{"posts", json{{"id", "x"}}}}}});
  auto not_list = test::dispatch_and_wait("publish_clip", {{"request", request({"acc_youtube"})}});
  EXPECT_EQ(not_list.value, "le serveur n'a pas ouvert les envois");
}

TEST_F(PublishCommands, CaptionCutAtCodePointsAndTiktokPassedOn) {
  // One code point of four bytes in UTF-8. 2300 of them are cut to 2200, which is 8800 bytes, so a
  // limit counted in bytes or in UTF-16 units would give a shorter caption.
  const std::string emoji = "\xF0\x9F\x8E\xAC";
  std::string caption;
  for (int i = 0; i < 2300; ++i) caption += emoji;
  json tiktok = {{"mode", "direct"}, {"privacyLevel", "SELF_ONLY"}, {"allowComment", true}};
  auto req = request({"acc_tiktok"});
  req["caption"] = caption;
  req["youtubeTitle"] = std::string(150, 't');
  req["tiktok"] = tiktok;
  auto answer = test::dispatch_and_wait("publish_clip", {{"request", req}});
  ASSERT_TRUE(answer.ok) << answer.value;
  auto opening = gw->state()["publication"]["openings"][0];
  std::string expected;
  for (int i = 0; i < 2200; ++i) expected += emoji;
  EXPECT_EQ(opening["caption"], expected);
  // The title has a limit of its own: 150 characters come out as 100.
  EXPECT_EQ(opening["title"], std::string(100, 't'));
  // The TikTok options reach the service unchanged, and their privacyLevel also comes back in the
  // post's record as tiktokPrivacy.
  EXPECT_EQ(opening["tiktok"], tiktok);
  EXPECT_EQ(answer.value["posts"][0]["tiktokPrivacy"], "SELF_ONLY");
}

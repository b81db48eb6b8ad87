// Uploads to the platform stand-ins over the trusted TLS listener: the resumable, chunked and
// single-request protocols, their retries and what reaches the platform.
#include "publish/uploads.h"

#include "publish_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace zentoria;
using nlohmann::json;

namespace {

class PlatformUploads : public test::PublishFixture {
 protected:
  // The file is named after its size, so two calls with the same size in one test write the same
  // path.
  workspace::PublishableClip clip_of(std::uint64_t size) {
    auto path = tmp / ("clip-" + std::to_string(size) + ".mp4");
    test::make_sized_file(path, size);
    return {path, size, 30};
  }
  publish::PublishProgress record() {
    publish::PublishProgress r;
    r.projectId = "p1";
    r.postId = "post_1";
    r.state = "uploading";
    return r;
  }
  std::vector<double> ratios() {
    std::vector<double> out;
    for (const auto& e : recorder->taken_events()) out.push_back(e["value"]["ratio"]);
    return out;
  }
  // A request without the header gives "-", so the list keeps one entry per logged request and
  // positions still match the log.
  static std::vector<std::string> ranges(const std::vector<test::LoggedRequest>& logged) {
    std::vector<std::string> out;
    for (const auto& r : logged) out.push_back(r.header("content-range").value_or("-"));
    return out;
  }
  // `range` becomes a response header, which is how a 308 tells the bytes already held:
  // "bytes=0-99" means 100 bytes. Callers that want a cut connection pass status 0 with `hang_up`
  // set.
  static test::ScriptedAnswer answer(int status, std::optional<std::string> range = std::nullopt,
                                     std::optional<std::string> body = std::nullopt, bool hang_up = false) {
    test::ScriptedAnswer a;
    a.status = status;
    if (range) a.headers = {{"range", *range}};
    a.body = body;
    a.hang_up = hang_up;
    return a;
  }
  // A redirect elsewhere: the PUT is not followed, and the platform kept nothing.
  static test::ScriptedAnswer moved(int status) {
    test::ScriptedAnswer a = answer(status);
    a.headers = {{"location", "https://127.0.0.1:1/elsewhere"}};
    return a;
  }
};

}  // namespace

// A part is 8,388,608 bytes, so 20,000,000 bytes go as two full parts and a last one of 3,222,784.
// The ratio after each part is the end of that part over the size: 8388608 / 20000000 = 0.4194304.
TEST_F(PlatformUploads, YoutubeInEightMebibyteParts) {
  auto clip = clip_of(20'000'000);
  const std::string path = "/__platform/youtube/u1";
  auto id = publish::youtube_resumable_upload(https_base() + path, clip, record(), services);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "yt_u1");
  EXPECT_EQ(ratios(), (std::vector<double>{0.4194304, 0.8388608, 1.0}));
  auto logged = gw->requests(path);
  EXPECT_EQ(ranges(logged), (std::vector<std::string>{"bytes 0-8388607/20000000", "bytes 8388608-16777215/20000000",
                                                      "bytes 16777216-19999999/20000000"}));
  // Only what the platform is meant to see (plus what HTTP itself needs): no token, no agent.
  for (const auto& r : logged) {
    EXPECT_EQ(r.scheme, "https");
    EXPECT_EQ(r.method, "PUT");
    auto names = r.header_names();
    // The sets must be equal, so one header too many fails the test just as a missing one does.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"host", "content-type", "content-range", "content-length"}));
    EXPECT_EQ(r.header("content-type"), "video/mp4");
  }
  EXPECT_TRUE(recorder->sleeps.empty());
}

TEST_F(PlatformUploads, YoutubeResumesWhereTheStatusQuerySays) {
  auto clip = clip_of(20'000'000);
  const std::string path = "/__platform/youtube/u2";
  // The 503 answers the first part, the 308 answers the status query and the 200 closes the
  // upload. The 308 holds bytes 0 to 4999999, so the next part starts at 5000000, not at the end
  // of the part that failed, and runs to 5000000 + 8388608 - 1 = 13388607. The 200 ends the upload
  // there, although the part stops short of the end of the file.
  gw->script("PUT", path, {answer(503), answer(308, "bytes=0-4999999"), answer(200, std::nullopt, R"({"id":"v2"})")});
  auto id = publish::youtube_resumable_upload(https_base() + path, clip, record(), services);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "v2");
  // One failure costs one pause; the status query and the part after it add none.
  EXPECT_EQ(recorder->sleep_seconds(), std::vector<std::int64_t>{2});
  auto logged = gw->requests(path);
  EXPECT_EQ(ranges(logged), (std::vector<std::string>{"bytes 0-8388607/20000000", "bytes */20000000",
                                                      "bytes 5000000-13388607/20000000"}));
  // The status query: an empty body and the range header alone.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_TRUE(logged[1].body.empty());
  EXPECT_FALSE(logged[1].header("content-type"));
  EXPECT_EQ(logged[1].header("content-length").value_or("0"), "0");
}

TEST_F(PlatformUploads, YoutubeScriptedAnswers) {
  const std::string cut = "envoi à YouTube : connexion coupée";
  struct Case {
    const char* name;
    std::vector<test::ScriptedAnswer> answers;
    std::string result;  // the identifier, or the error when `fails`
    bool fails;
    std::vector<std::int64_t> sleeps;
    std::size_t requests;
  };
  // Resume points that climb one byte and fall back, from `low` on, for as long as asked.
  auto wandering = [](int low, int answers) {
    std::vector<test::ScriptedAnswer> out;
    // From low = 100 the last held byte goes 100, 99, 101, 100, 102, 101. Every other answer gains
    // ground on the one before, so a check for progress against the previous answer alone would
    // let the upload run on.
    for (int i = 0; i < answers; ++i) out.push_back(answer(308, "bytes=0-" + std::to_string(low + i / 2 + (i % 2 ? -1 : 0))));
    return out;
  };
  // Clips here are 1000 bytes, so each part runs from the resume point to the end. Busy answers
  // (429, 5xx) and cut connections pause, then ask for the status; the fourth busy answer ends the
  // upload without another pause, which makes four parts and three queries, 7 requests. A 308 to a
  // part does not pause. Other refusals, redirects included, stop at once, and so does a status
  // query that is refused or cut. For the wandering point near the end, the seven parts add up to
  // only 1057 bytes, far below three times the clip, so the count of rounds has to stop it.
  const Case cases[] = {
      {"403 at once", {answer(403)}, "envoi à YouTube : refusé (403)", true, {}, 1},
      {"busy four times",
       {answer(503), answer(308, "bytes=0-99"), answer(429), answer(308, "bytes=0-99"), answer(500),
        answer(308, "bytes=0-99"), answer(503)},
       cut, true, {2, 4, 8}, 7},
      {"308 without progress", {answer(308), answer(308), answer(308), answer(308)}, cut, true, {}, 3},
      {"308 for the whole file", {answer(308, "bytes=0-999")}, "YouTube n'a pas clos l'envoi", true, {}, 1},
      {"status query holds it all", {answer(503), answer(201, std::nullopt, R"({"id":"from-status"})")},
       "from-status", false, {2}, 2},
      {"status query refused", {answer(503), answer(404)}, "reprise YouTube impossible (404)", true, {2}, 2},
      {"status query unanswered", {answer(0, std::nullopt, std::nullopt, true), answer(0, std::nullopt, std::nullopt, true)},
       cut, true, {2}, 2},
      {"final answer not JSON", {answer(200, std::nullopt, "<html>")}, "réponse YouTube illisible", true, {}, 1},
      {"final answer without id", {answer(200, std::nullopt, R"({"kind":"x"})")}, "YouTube n'a pas donné la vidéo",
       true, {}, 1},
      {"part redirected", {moved(302)}, "envoi à YouTube : refusé (302)", true, {}, 1},
      // 1000, 899, 900 then 898 bytes: past three times the clip at the fourth part.
      {"resume point wandering", wandering(100, 40), cut, true, {}, 4},
      // A few bytes a round near the end: the rounds run out first.
      {"resume point wandering near the end", wandering(989, 40), cut, true, {}, 7},
      {"status query redirected", {answer(503), moved(307)}, "reprise YouTube impossible (307)", true, {2}, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clip = clip_of(1000);
    // A new path for each case keeps the request count below to this case alone.
    const std::string path = "/__platform/youtube/s" + std::to_string(++n);
    // The recorder lives for the whole test, so pauses of the case before would otherwise be
    // counted here.
    recorder->sleeps.clear();
    gw->script("PUT", path, c.answers);
    auto id = publish::youtube_resumable_upload(https_base() + path, clip, record(), services);
    if (c.fails) {
      // A fatal check leaves the test at the first mismatch, and the cases after it do not run;
      // the trace above names the one that failed.
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error(), c.result);
      // Upload addresses are capabilities: never part of an error text.
      EXPECT_EQ(id.error().find("127.0.0.1"), std::string::npos);
    } else {
      ASSERT_TRUE(id) << id.error();
      EXPECT_EQ(*id, c.result);
    }
    EXPECT_EQ(recorder->sleep_seconds(), c.sleeps);
    EXPECT_EQ(gw->requests(path).size(), c.requests);
  }
}

TEST_F(PlatformUploads, TiktokServiceLayout) {
  auto clip = clip_of(12'000'000);
  // The service sets the layout here: three chunks of 5,000,000 over 12,000,000 bytes, the last
  // one holding the 2,000,000 left.
  json post = {{"platform", "tiktok"},
               {"upload", {{"url", https_base() + "/__platform/tiktok/t1"}, {"chunkSize", 5'000'000}, {"chunkCount", 3}}}};
  auto done = publish::upload_to_platform(post, clip, record(), services);
  ASSERT_TRUE(done) << done.error();
  // The call succeeded but the value inside tests false: a TikTok upload hands back no identifier,
  // unlike a YouTube one.
  EXPECT_FALSE(*done);
  EXPECT_EQ(gw->state()["platforms"]["uploads"]["t1"]["chunks"],
            json::parse("[[0,4999999],[5000000,9999999],[10000000,11999999]]"));
  EXPECT_EQ(ratios(), (std::vector<double>{5.0 / 12, 10.0 / 12, 1.0}));

  // A layout whose last chunk would start past the end is refused before any request.
  post["upload"]["url"] = https_base() + "/__platform/tiktok/t2";
  // With four chunks the last would start at 3 x 5,000,000 = 15,000,000, beyond the 12,000,000
  // bytes of the clip.
  post["upload"]["chunkCount"] = 4;
  auto refused = publish::upload_to_platform(post, clip, record(), services);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "découpage TikTok refusé");
  // The path was changed to t2 for this call alone, so an empty log proves that the layout is
  // checked before anything is sent.
  EXPECT_TRUE(gw->requests("/__platform/tiktok/t2").empty());

  // One chunk larger than the file goes as the whole file.
  post["upload"]["url"] = https_base() + "/__platform/tiktok/t4";
  post["upload"]["chunkSize"] = 64'000'000;
  post["upload"]["chunkCount"] = 1;
  auto whole = publish::upload_to_platform(post, clip, record(), services);
  ASSERT_TRUE(whole) << whole.error();
  // The range ends at the real last byte, 11999999, and not at the 64,000,000 announced.
  EXPECT_EQ(gw->state()["platforms"]["uploads"]["t4"]["chunks"], json::parse("[[0,11999999]]"));
}

TEST_F(PlatformUploads, TiktokFallbackLayout) {
  // One byte over 64 MiB, and the post gives neither chunkSize nor chunkCount, so the client picks
  // the layout itself. Chunks are 10 MiB (10,485,760 bytes) and their count is rounded down:
  // 67108865 / 10485760 is 6.4, so 6 chunks.
  auto clip = clip_of(67'108'865);
  json post = {{"platform", "tiktok"}, {"upload", {{"url", https_base() + "/__platform/tiktok/t3"}}}};
  auto done = publish::upload_to_platform(post, clip, record(), services);
  ASSERT_TRUE(done) << done.error();
  auto chunks = gw->state()["platforms"]["uploads"]["t3"]["chunks"];
  ASSERT_EQ(chunks.size(), 6u);
  EXPECT_EQ(chunks[4], json::parse("[41943040,52428799]"));
  // The last chunk takes the remainder along with its own share: 14,680,065 bytes instead of a
  // seventh, shorter chunk.
  EXPECT_EQ(chunks[5], json::parse("[52428800,67108864]"));
}

// Outside YouTube, a busy answer or a cut connection is tried again with the same request, four
// tries in all. Each failed try is followed by a pause, the fourth included, hence 2, 4, 8 and 16
// seconds for 4 requests. The error then tells the last failure: "tiktok busy" ends on 429, so
// that is the status named. Statuses such as 400 or 404, and every redirect in the table, end the
// upload on the first request with no pause.
TEST_F(PlatformUploads, RetryRuleOfChunkedAndSingle) {
  struct Case {
    const char* name;
    std::string platform;
    std::vector<test::ScriptedAnswer> answers;
    std::string error;  // empty: success
    std::vector<std::int64_t> sleeps;
    std::size_t requests;
  } cases[] = {
      {"instagram busy", "instagram", {answer(500), answer(500), answer(500), answer(500)},
       "envoi du clip : la plateforme a répondu 500", {2, 4, 8, 16}, 4},
      {"facebook cut", "facebook",
       {answer(0, {}, {}, true), answer(0, {}, {}, true), answer(0, {}, {}, true), answer(0, {}, {}, true)},
       "envoi du clip : connexion coupée", {2, 4, 8, 16}, 4},
      {"facebook 429 then fine", "facebook", {answer(429)}, "", {2}, 2},
      {"instagram refuses", "instagram", {answer(400)}, "envoi du clip : refusé par la plateforme (400)", {}, 1},
      {"tiktok refuses", "tiktok", {answer(404)}, "envoi à TikTok : refusé par la plateforme (404)", {}, 1},
      {"tiktok busy", "tiktok", {answer(503), answer(502), answer(500), answer(429)},
       "envoi à TikTok : la plateforme a répondu 429", {2, 4, 8, 16}, 4},
      {"facebook redirected", "facebook", {moved(302)}, "envoi du clip : refusé par la plateforme (302)", {}, 1},
      {"instagram redirected", "instagram", {moved(301)}, "envoi du clip : refusé par la plateforme (301)", {}, 1},
      {"tiktok redirected", "tiktok", {moved(308)}, "envoi à TikTok : refusé par la plateforme (308)", {}, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->sleeps.clear();
    const std::string path = std::string("/__platform/") + (c.platform == "tiktok" ? "tiktok" : "single") + "/r" +
                             std::to_string(++n);
    gw->script("PUT", path, c.answers);
    auto clip = clip_of(5000);
    json post = {{"platform", c.platform}, {"upload", {{"url", https_base() + path}}}};
    auto done = publish::upload_to_platform(post, clip, record(), services);
    if (c.error.empty()) {
      EXPECT_TRUE(done) << done.error();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), c.error);
    }
    EXPECT_EQ(recorder->sleep_seconds(), c.sleeps);
    auto logged = gw->requests(path);
    EXPECT_EQ(logged.size(), c.requests);
    for (const auto& r : logged) {
      auto names = r.header_names();
      std::set<std::string> expected = {"host", "content-type", "content-length"};
      // A TikTok upload carries its range even when the clip goes as a single chunk, as these 5000
      // bytes do.
      if (c.platform == "tiktok") expected.insert("content-range");
      EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    }
  }
}

TEST_F(PlatformUploads, ChoosingTheUpload) {
  auto clip = clip_of(100);
  const std::string url = https_base() + "/__platform/single/c1";
  struct Case {
    json post;
    std::string error;
  } cases[] = {
      {{{"platform", "youtube"}}, "adresse d'envoi absente"},
      {{{"platform", "youtube"}, {"upload", {{"url", 5}}}}, "adresse d'envoi absente"},
      {{{"platform", "youtube"}, {"upload", {{"url", "http://127.0.0.1/__platform/single/c1"}}}},
       "adresse d'envoi refusée"},
      {{{"platform", "youtube"}, {"upload", {{"url", "HTTPS://127.0.0.1/x"}}}}, "adresse d'envoi refusée"},
      {{{"platform", "threads"}, {"upload", {{"url", url}}}}, "type d'envoi inconnu"},
      {{{"upload", {{"url", url}}}}, "type d'envoi inconnu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.post.dump());
    auto done = publish::upload_to_platform(c.post, clip, record(), services);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
  }
  // The address and the platform are both good here, so only the size of zero can cause the
  // refusal.
  auto empty = publish::upload_to_platform({{"platform", "facebook"}, {"upload", {{"url", url}}}}, clip_of(0), record(),
                                           services);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "fichier du clip vide");
  // This covers the table above as well, since its good address is the same one: none of these
  // posts led to a request.
  EXPECT_TRUE(gw->requests("/__platform/single/c1").empty());
}

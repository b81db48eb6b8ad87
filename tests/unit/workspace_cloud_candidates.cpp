/*
 * Checks which finished clips are picked for upload to the cloud and what the request for each
 * contains. The first test gives cloud_candidates real files, whose modification times decide
 * between new, old and already sent. The second fills a CloudCandidate by hand and checks the
 * limits and fallbacks applied by cloud_clip_request and clean_cloud_text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "gateway_standin.h"
#include "workspace/cloud_uploader.h"

namespace zentoria::workspace {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Whole seconds, the unit in which the settings below hold "since" and the sent times.
std::uint64_t mtime_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return static_cast<std::uint64_t>(st.st_mtime);
}

TEST(CloudCandidates, SinceAndSent) {
  test::TempDir tmp;
  fs::path a = tmp / "a.mp4", b = tmp / "b.mp4", c = tmp / "c.mp4";
  for (const auto& p : {a, b, c}) std::ofstream(p) << "x";
  std::uint64_t now = mtime_of(a);
  // Two hours back is well before `since`, which is set 60 seconds before the first file's time.
  fs::last_write_time(b, fs::last_write_time(a) - std::chrono::hours(2));
  json projects = json::array({
      {{"id", "p"},
       {"title", "  T  "},
       {"clips",
        {{{"index", 1}, {"status", "done"}, {"output", a.string()}},
         {{"index", 2}, {"status", "done"}, {"output", b.string()}},  // before `since`
         {{"index", 3}, {"status", "done"}, {"output", c.string()}},  // already sent, same time
         {{"index", 4}, {"status", "rendering"}, {"output", a.string()}},
         {{"index", 5.5}, {"status", "done"}, {"output", a.string()}},
         {{"index", 6}, {"status", "done"}, {"output", (tmp / "gone.mp4").string()}}}}},
      {{"id", 7}, {"clips", {{{"index", 1}, {"status", "done"}, {"output", a.string()}}}}},
  });
  // Sent clips are keyed by project id and clip index. A clip is skipped only while its recorded
  // time equals the file's, so "p:3" is left out and "p:1" goes again.
  json settings = {{"enabled", true},
                   {"since", now - 60},
                   {"sent", {{"p:3", {{"mtime", mtime_of(c)}}}, {"p:1", {{"mtime", now - 1000}}}}}};
  auto list = cloud_candidates(projects, settings);
  // The others fall out for an unfinished status, an index of 5.5, a missing file and a project id
  // that is a number.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].local_id, "p:1");  // its file changed since it was sent
  EXPECT_EQ(list[0].job_title, "T");
  EXPECT_EQ(list[0].mtime, now);

  // Without a valid `since` nothing is uploaded, rather than everything.
  settings["since"] = nullptr;
  EXPECT_TRUE(cloud_candidates(projects, settings).empty());
  settings["since"] = -5;
  EXPECT_TRUE(cloud_candidates(projects, settings).empty());
}

TEST(CloudCandidates, RequestFields) {
  PublishableClip clip{"/x", 1234, 0};
  json tags = json::array({" a ", "", 3, "b"});
  json forty = json::array();
  for (int i = 0; i < 40; ++i) forty.push_back("t" + std::to_string(i));
  struct Case {
    std::optional<std::string> job_title, title;
    json hashtags;
    double duration;
    std::string want_title, want_job;
    json want_tags;
    double want_duration;
  };
  // An empty title becomes the job title plus the index, and a missing job title becomes
  // "Zentoria". Tags are trimmed, empty or non-text ones dropped, and 30 kept; titles stop at 200
  // characters. Durations round to one decimal, 599.96 to 600.0, and 0 is raised to 0.1.
  const Case cases[] = {
      {"Projet", "", tags, 0, "Projet #2", "Projet", json::array({"a", "b"}), 0.1},
      {std::nullopt, std::nullopt, json::array(), 12.34, "Zentoria #2", "Zentoria", json::array(), 12.3},
      {"P", "  Mon clip  ", forty, 12.35, "Mon clip", "P", json(std::vector<json>(forty.begin(), forty.begin() + 30)), 12.4},
      {"P", std::string(300, 'x'), json::array(), 599.96, std::string(200, 'x'), "P", json::array(), 600.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_title);
    CloudCandidate cand;
    cand.project_id = "p1";
    cand.index = 2;
    cand.job_title = c.job_title;
    cand.title = c.title;
    cand.hashtags = c.hashtags;
    clip.duration_sec = c.duration;
    json body = cloud_clip_request(cand, clip, std::nullopt);
    EXPECT_EQ(body["title"], c.want_title);
    EXPECT_EQ(body["jobTitle"], c.want_job);
    EXPECT_EQ(body["hashtags"], c.want_tags);
    EXPECT_DOUBLE_EQ(body["durationSec"].get<double>(), c.want_duration);
    EXPECT_EQ(body["clipId"], "2");
    EXPECT_EQ(body["jobId"], "p1");
    EXPECT_EQ(body["size"], 1234);
    EXPECT_FALSE(body.contains("projectId"));
  }
  CloudCandidate cand;
  cand.caption = "ligne 1\nligne\t2";
  EXPECT_EQ(cloud_clip_request(cand, clip, "site-1")["projectId"], "site-1");
  // Newlines stay; tabs and other control characters go, U+0085 included. The literal is split
  // because "d" would otherwise be read as part of the hex escape.
  EXPECT_EQ(clean_cloud_text("a\tb\nc\x7f\xc2\x85" "d"), "ab\ncd");
  EXPECT_EQ(clean_cloud_text(std::string(3000, 'e')).size(), 2200u);
}

}  // namespace
}  // namespace zentoria::workspace

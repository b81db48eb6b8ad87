#include "account_fixture.h"

#include "base/json_file.h"
#include "clips/library.h"
#include "workspace/cloud_commands.h"
#include "workspace/cloud_settings.h"
#include "workspace/cloud_uploader.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentoria::workspace {
namespace {

using nlohmann::json;
using test::ScriptedAnswer;
using test::TempDir;
namespace fs = std::filesystem;

// Fixture that owns the data folder and what the hooks of context() record. Those hooks capture
// `this`, so no pass may outlive the fixture; `events` has a mutex because a pass can also emit
// from a spawned thread.
class CloudSync : public test::GatewayFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(GatewayFixture::SetUp());
    data = tmp.path() / "data";
    fs::create_directories(data);
  }

  // `counts[i]` finished clips in project "p{i}", each file a few bytes inside the data folder.
  void make_library(const std::vector<int>& counts) {
    // The values are deliberately untidy: spaces around the project title, a padded, an empty and
    // a numeric hashtag, an end time with two decimals and no caption. FiveClipsSentThenIdle
    // checks what each becomes on the wire.
    json projects = json::array();
    for (std::size_t p = 0; p < counts.size(); ++p) {
      std::string id = "p" + std::to_string(p);
      fs::path media = clips::projects_dir(data) / id / "media";
      fs::create_directories(media);
      json clips = json::array();
      for (int i = 1; i <= counts[p]; ++i) {
        fs::path file = media / ("clip-0" + std::to_string(i) + ".mp4");
        std::ofstream(file) << "video " << id << " " << i;
        clips.push_back({{"index", i}, {"status", "done"}, {"output", file.string()}, {"title", "Clip " + std::to_string(i)},
                         {"startSec", 0}, {"endSec", 12.35}, {"hashtags", {" a ", "", 3}}});
      }
      projects.push_back({{"id", id}, {"title", "  Projet " + id + "  "}, {"clips", clips}});
      // The site's project identifier comes from this job file, not from the library: p0 is
      // announced with projectId "site-p0".
      base::write_json_file_atomic(clips::projects_dir(data) / id / "job.json", {{"siteProject", "site-" + id}});
    }
    base::write_json_file_atomic(clips::library_path(data), {{"projects", projects}});
  }

  // Loads, changes and saves under one hold of the cloud lock, so a change made in between is not
  // overwritten. With `since` at 0 the clips of the library qualify; a null `since` lets none
  // through.
  void switch_on(std::uint64_t since = 0) {
    std::lock_guard lock(cloud_lock());
    json s = load_cloud_state(data);
    s["enabled"] = true;
    s["since"] = since;
    save_cloud_state(data, s);
  }

  CloudContext context() {
    CloudContext ctx;
    ctx.data_dir = data;
    ctx.gateway = signed_in_context(tmp.path(), "cloud-token");
    // A fixed time, so the "at" of a sent record can be compared exactly.
    ctx.now = [] { return std::uint64_t{1700000000}; };
    // Records the wait and returns at once; the retry tests read the waits from `sleeps`.
    ctx.sleep = [this](std::uint64_t s) { sleeps.push_back(s); };
    // The stand-in hands out https addresses on its plain port; the bytes still go to it.
    std::string plain = gw->base();
    std::string secure = "https://" + plain.substr(std::string("http://").size());
    ctx.put = [plain, secure, this](const net::HttpRequest& r) {
      // Runs before the bytes leave, which lets a test change the state in the middle of an
      // upload.
      if (on_put) on_put();
      net::HttpRequest copy = r;
      if (copy.url.starts_with(secure)) copy.url = plain + copy.url.substr(secure.size());
      return net::http_request(copy);
    };
    // The thread is kept so that it can be joined, by the test itself or else by TearDown().
    ctx.spawn = [this](std::function<void()> fn) { threads.emplace_back(std::move(fn)); };
    ctx.emit = [this](const json& m) {
      std::lock_guard lock(events_mutex);
      events.push_back(m);
    };
    return ctx;
  }

  // Flattens each event to its type, followed by its code if it has one, as in "failed
  // upload_failed", so that a whole pass compares as one list of strings.
  std::vector<std::string> kinds() {
    std::lock_guard lock(events_mutex);
    std::vector<std::string> out;
    for (const auto& e : events) {
      std::string k = e["type"];
      if (e.contains("code")) k += " " + e["code"].get<std::string>();
      out.push_back(k);
    }
    return out;
  }

  json settings() { return load_cloud_state(data); }

  void TearDown() override {
    // A thread can be joined once only, so a test that joins earlier must also clear the vector.
    for (auto& t : threads) t.join();
  }

  TempDir tmp;
  fs::path data;
  std::vector<std::uint64_t> sleeps;
  std::function<void()> on_put;
  std::mutex events_mutex;
  std::vector<json> events;
  std::vector<std::thread> threads;
};

TEST_F(CloudSync, FiveClipsSentThenIdle) {
  make_library({3, 2});
  switch_on();
  CloudUploader uploader;
  ASSERT_TRUE(uploader.run(context()));
  std::vector<std::string> want;
  // Five clips in library order give five sending/sent pairs, then a single idle for the whole
  // pass.
  for (int i = 0; i < 5; ++i) {
    want.push_back("sending");
    want.push_back("sent");
  }
  want.push_back("idle");
  EXPECT_EQ(kinds(), want);
  EXPECT_EQ(events.back()["state"], (json{{"enabled", true}, {"sent", 5}, {"sending", false}}));
  EXPECT_EQ(events[0]["clip"], (json{{"localId", "p0:1"}, {"projectId", "p0"}, {"clipIndex", 1}}));

  json sent = settings()["sent"];
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent["p1:2"]["clip"], "c-5");
  EXPECT_EQ(sent["p1:2"]["videoId"], "v-5");
  EXPECT_EQ(sent["p1:2"]["at"], 1700000000);
  EXPECT_TRUE(sent["p1:2"]["mtime"].is_number_unsigned());

  json server = gw->state()["cloud"];
  ASSERT_EQ(server["clips"].size(), 5u);
  const json& first = server["clips"][0];
  EXPECT_EQ(first["jobId"], "p0");
  EXPECT_EQ(first["clipId"], "1");
  EXPECT_EQ(first["jobTitle"], "Projet p0");
  EXPECT_EQ(first["title"], "Clip 1");
  // 12.35 minus 0 seconds goes out rounded to one decimal, 12.4.
  EXPECT_EQ(first["durationSec"], 12.4);
  EXPECT_EQ(first["aspect"], "9:16");
  EXPECT_EQ(first["contentType"], "video/mp4");
  // " a " is trimmed; the empty entry and the number are dropped.
  EXPECT_EQ(first["hashtags"], json::array({"a"}));
  EXPECT_EQ(first["projectId"], "site-p0");
  EXPECT_EQ(first["caption"], "");
  EXPECT_EQ(server["uploads"]["c-1"]["contentType"], "video/mp4");
  EXPECT_EQ(server["uploads"]["c-1"]["size"], first["size"]);
  EXPECT_EQ(server["completed"].size(), 5u);

  // A second pass has nothing left to send.
  events.clear();
  uploader.run(context());
  EXPECT_EQ(kinds(), std::vector<std::string>{"idle"});
}

TEST_F(CloudSync, UploadRetriesWithTheirWaits) {
  make_library({3});
  switch_on();
  ScriptedAnswer busy;
  busy.status = 503;
  busy.body = "busy";
  ScriptedAnswer refused;
  refused.status = 403;
  refused.body = "no";
  // Clip 1: three 503 then the real answer; clip 2: four 503; clip 3: one 403.
  busy.times = 7;
  // Eight scripted answers in a row: seven 503, then one 403. A clip gives up after four 503, so
  // the first clip uses four, the second the other three and the 403, and the third reaches the
  // real storage.
  gw->script("PUT", "/storage/cloud", {busy, refused});
  CloudUploader uploader;
  uploader.run(context());
  EXPECT_EQ(kinds(), (std::vector<std::string>{"sending", "failed upload_failed", "sending", "failed upload_failed",
                                               "sending", "sent", "idle"}))
      << "four 503 for the first clip, three and a 403 for the second";
  // The wait doubles from 2 s and starts afresh for each clip. The fourth 503 is still followed by
  // its 16 s wait before the clip fails; the 403 ends the second clip at once, with no wait after
  // it.
  EXPECT_EQ(sleeps, (std::vector<std::uint64_t>{2, 4, 8, 16, 2, 4, 8}));
}

TEST_F(CloudSync, RetriedUploadSucceedsAfterThreeWaits) {
  make_library({1});
  switch_on();
  ScriptedAnswer busy;
  busy.status = 503;
  busy.times = 3;
  gw->script("PUT", "/storage/cloud", {busy});
  CloudUploader uploader;
  uploader.run(context());
  EXPECT_EQ(kinds(), (std::vector<std::string>{"sending", "sent", "idle"}));
  // The fourth try succeeds, so the 16 s wait is not reached.
  EXPECT_EQ(sleeps, (std::vector<std::uint64_t>{2, 4, 8}));
}

// The storage PUT follows no redirect: a 3xx means the file is not stored, even where the
// address it names would have taken it.
TEST_F(CloudSync, RedirectedUploadIsNotStored) {
  make_library({1});
  switch_on();
  ScriptedAnswer moved;
  moved.status = 307;
  moved.headers = {{"location", gw->base() + "/storage/cloud?clip=c-1"}};
  gw->script("PUT", "/storage/cloud", {moved});
  CloudUploader uploader;
  uploader.run(context());
  EXPECT_EQ(kinds(), (std::vector<std::string>{"sending", "failed upload_failed", "idle"}));
  // One request in all: the 307 is neither followed nor tried again.
  EXPECT_EQ(gw->requests("/storage/cloud").size(), 1u);
  EXPECT_TRUE(gw->state()["cloud"]["uploads"].empty());
  EXPECT_EQ(settings()["sent"].size(), 0u);
}

TEST_F(CloudSync, SwitchOffMidPassStopsAfterTheCurrentClip) {
  make_library({3});
  switch_on();
  on_put = [this] {
    on_put = nullptr;
    set_cloud_enabled(data, false, 1, true);
  };
  CloudUploader uploader;
  uploader.run(context());
  // The switch is looked at between clips: the one in flight is finished and reported as sent, the
  // other two are not begun.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"sending", "sent", "idle"}));
  EXPECT_EQ(events.back()["state"]["enabled"], false);
}

TEST_F(CloudSync, StartDuringAPassRunsOnceMore) {
  make_library({1});
  switch_on();
  CloudUploader uploader;
  int passes = 0;
  // A named context, because the hook below passes the same one back to run() from inside the
  // pass.
  CloudContext ctx = context();
  ctx.pass_done = [&] {
    // The moment a start used to be lost: the pass has looked at its flag and not yet ended.
    if (++passes == 1) {
      // False means that no new run began here, yet the request is remembered: the outer call
      // makes a second pass. The hook asks just once, otherwise the passes would not end.
      EXPECT_FALSE(uploader.run(ctx));
      EXPECT_TRUE(uploader.sending());
    }
  };
  EXPECT_TRUE(uploader.run(ctx));
  EXPECT_EQ(passes, 2);
  // The second pass finds the clip already recorded, and idle is announced once, after both
  // passes.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"sending", "sent", "idle"}));
  EXPECT_FALSE(uploader.sending());
}

TEST_F(CloudSync, ServerSwitchedOffAndProjectRefused) {
  make_library({1});
  switch_on();
  // The service starts switched off while the local state says on; the scripted 404 is used up by
  // the first announcement.
  gw->set_state({{"cloud", {{"enabled", false}, {"clips", json::array()}, {"uploads", json::object()},
                            {"completed", json::array()}}}});
  gw->script_json("POST", "/api/desktop/v1/cloud/clips", 404, {{"error", {{"code", "project_not_found"}}}});
  CloudUploader uploader;
  uploader.run(context());
  EXPECT_EQ(kinds(), (std::vector<std::string>{"sending", "sent", "idle"}));
  auto announced = gw->requests("/api/desktop/v1/cloud/clips");
  ASSERT_EQ(announced.size(), 3u);  // refused for the project, refused while off, accepted
  EXPECT_TRUE(json::parse(announced[0].body).contains("projectId"));
  EXPECT_FALSE(json::parse(announced[2].body).contains("projectId"));
  // The single call to the switch route turned the service on between the second and the third
  // announcement.
  EXPECT_EQ(gw->requests("/api/desktop/v1/cloud").size(), 1u);

  // Refused twice while off: the pass stops.
  events.clear();
  // A file time that differs from the recorded one makes the clip count as new, so p0:1 is due
  // again.
  fs::last_write_time(fs::path(clips::projects_dir(data) / "p0/media/clip-01.mp4"),
                      fs::file_time_type::clock::now() + std::chrono::hours(1));
  json off = {{"code", "cloud_off"}};
  // Two refusals are needed: after the first the uploader switches the service on and asks again,
  // and the second ends the pass.
  gw->script("POST", "/api/desktop/v1/cloud/clips", {ScriptedAnswer{.status = 409, .json = off, .times = 2}});
  uploader.run(context());
  EXPECT_EQ(kinds(), (std::vector<std::string>{"sending", "stopped cloud_off", "idle"}));
}

TEST_F(CloudSync, ReadyClipsAndCompletionRetries) {
  make_library({2});
  switch_on();
  json ready = {{"data", {{"clipId", "srv-1"}, {"videoId", 7}, {"status", "ready"}}}};
  // The first clip is answered as already ready, so it is recorded without upload or completion.
  // The scripted answer is then spent and the second clip takes the ordinary path.
  gw->script_json("POST", "/api/desktop/v1/cloud/clips", 200, ready);
  // Completion of the second clip says that the file is missing; the uploader sends the bytes once
  // more and completes again.
  gw->script_json("POST", "/api/desktop/v1/cloud/clips/complete", 409, {{"error", {{"code", "upload_missing"}}}});
  CloudUploader uploader;
  uploader.run(context());
  EXPECT_EQ(kinds(), (std::vector<std::string>{"sending", "sent", "sending", "sent", "idle"}));
  // The identifier is kept with the type the server gave, here a number.
  EXPECT_EQ(settings()["sent"]["p0:1"]["videoId"], 7);
  EXPECT_EQ(gw->requests("/storage/cloud").size(), 2u);  // the second clip uploaded twice
}

TEST_F(CloudSync, OfflineAndNothingToSend) {
  make_library({2});
  {
    SCOPED_TRACE("since null: nothing qualifies");
    std::lock_guard lock(cloud_lock());
    save_cloud_state(data, {{"enabled", true}, {"since", nullptr}});
  }
  CloudUploader uploader;
  uploader.run(context());
  EXPECT_EQ(kinds(), std::vector<std::string>{"idle"});

  events.clear();
  switch_on();
  CloudContext ctx = context();
  ctx.gateway.base = "http://127.0.0.1:" + std::to_string(test::closed_port());
  uploader.run(ctx);
  // Without a network the first clip stops the pass; the second is not tried.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"sending", "stopped offline", "idle"}));
}

// The data folder on a tmpfs of its own that the test fills up; unmounted by the destructor.
class FullDisk {
 public:
  // The mount hides whatever the folder held, so the library must be written after this. Mounting
  // needs privileges; on failure the object stays usable just to ask mounted().
  explicit FullDisk(const fs::path& dir) : m_dir(dir) {
    m_mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~FullDisk() {
    // A lazy unmount detaches the folder even if a file in it is still open, so the temporary
    // folder can be removed afterwards.
    if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }
  // Call it only when mounted() is true: otherwise the loop would go on until the real disk is
  // full. The flush after each page makes the write reach the file system, whose refusal puts the
  // stream in a failed state and ends the loop.
  void fill() {
    std::ofstream out(m_dir / "filler", std::ios::binary);
    const std::string page(4096, 'f');
    while (out.write(page.data(), page.size()) && out.flush()) {
    }
  }
  void free() { fs::remove(m_dir / "filler"); }

 private:
  fs::path m_dir;
  bool m_mounted = false;
};

TEST_F(CloudSync, NothingGoesOutThatCannotBeRecorded) {
  FullDisk disk(data);
  if (!disk.mounted()) GTEST_SKIP() << "needs to mount a tmpfs (root)";
  make_library({3});
  switch_on();
  CloudUploader uploader;
  CloudContext ctx = context();
  auto clips_announced = [this] { return gw->state()["cloud"]["clips"].size(); };

  // Switching off on a full disk: the file still says on, yet not one clip leaves.
  disk.fill();
  gw->script_json("PUT", "/api/desktop/v1/cloud", 200, {{"data", nullptr}});
  auto off = cloud_set(ctx, uploader, false);
  ASSERT_FALSE(off);
  EXPECT_NE(off.error().find("cloud.json"), std::string::npos);
  // The save failed, so the file cannot be what holds the clips back; the pass below reads "on"
  // and still sends nothing.
  EXPECT_EQ(settings()["enabled"], true);
  uploader.run(ctx);
  EXPECT_EQ(clips_announced(), 0u);
  EXPECT_EQ(kinds(), std::vector<std::string>{"idle"});

  // On again with the disk still full: refused the same way, and still held.
  EXPECT_FALSE(cloud_set(ctx, uploader, true));
  // A pass may have been spawned by the switch; it has to end before the count is read.
  for (auto& t : threads) t.join();
  threads.clear();
  EXPECT_EQ(clips_announced(), 0u);

  // Room for the switch only: a clip that went out but whose record cannot be kept stops the
  // pass, and is not sent again while this process lives.
  disk.free();
  // A switch that could be saved lifts the hold, and the pass it spawns sends all three clips.
  ASSERT_TRUE(cloud_set(ctx, uploader, true));
  for (auto& t : threads) t.join();
  threads.clear();
  ASSERT_EQ(settings()["sent"].size(), 3u);
  {
    std::lock_guard lock(cloud_lock());
    // Leaves out "sent", so on disk the three clips look unsent again and the next pass has work.
    save_cloud_state(data, {{"enabled", true}, {"since", 0}});
  }
  events.clear();
  disk.fill();
  gw->reset();
  uploader.run(ctx);
  // The first clip goes out, its record cannot be written, and the pass stops before the second.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"sending", "stopped save_failed", "idle"}));
  uploader.run(ctx);
  // The first clip is remembered in memory and skipped; the second goes out and meets the same
  // full disk, which makes two.
  EXPECT_EQ(clips_announced(), 2u);
  disk.free();
  uploader.run(ctx);
  EXPECT_EQ(clips_announced(), 3u);
  json sent = settings()["sent"];
  // With room again, the records of the first two clips are written along with that of the third.
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent.contains("p0:1") && sent.contains("p0:3"));
}

TEST_F(CloudSync, CloudSet) {
  CloudUploader uploader;
  CloudContext ctx = context();
  std::uint64_t now = 1000;
  ctx.now = [&now] { return now; };
  {
    std::lock_guard lock(cloud_lock());
    save_cloud_state(data, {{"enabled", false}, {"kept", "yes"}});
  }
  json on = cloud_set(ctx, uploader, true).value();
  EXPECT_EQ(on, (json{{"enabled", true}, {"sent", 0}, {"sending", false}}));
  now = 2000;
  cloud_set(ctx, uploader, true).value();
  // Switching on what is already on keeps the first date: 1000, not 2000. Off and on again moves
  // it to 3000.
  EXPECT_EQ(settings()["since"], 1000);
  // Keys the code does not know survive a load and save.
  EXPECT_EQ(settings()["kept"], "yes");
  cloud_set(ctx, uploader, false).value();
  now = 3000;
  cloud_set(ctx, uploader, true).value();
  EXPECT_EQ(settings()["since"], 3000);
  EXPECT_FALSE(fs::exists(cloud_file(data).string() + ".tmp"));

  gw->script_json("PUT", "/api/desktop/v1/cloud", 403, {{"error", {{"code", "plan_required"}}}});
  json refused = cloud_set(ctx, uploader, true).value();
  // A refusal by the server switches the local state off too and hands its code on.
  EXPECT_EQ(refused, (json{{"enabled", false}, {"sent", 0}, {"sending", false}, {"code", "plan_required"}}));
  gw->script_json("PUT", "/api/desktop/v1/cloud", 500, {{"error", {{"message", "oups"}}}});
  EXPECT_EQ(cloud_set(ctx, uploader, true).value()["code"], "server_error");
  gw->script_json("PUT", "/api/desktop/v1/cloud", 500, {{"code", 12}});
  // Switching off takes effect locally even when the server fails, and the answer carries no code.
  EXPECT_EQ(cloud_set(ctx, uploader, false).value(), (json{{"enabled", false}, {"sent", 0}, {"sending", false}}));

  ctx.gateway.base = "http://127.0.0.1:" + std::to_string(test::closed_port());
  now = 4000;
  // No network is not a refusal: the local switch goes on and `since` takes the new date.
  EXPECT_EQ(cloud_set(ctx, uploader, true).value()["enabled"], true);
  EXPECT_EQ(settings()["since"], 4000);
  // Joined here and not left to TearDown(), since the threads use the local `uploader` and,
  // through the context, `now`.
  for (auto& t : threads) t.join();
  threads.clear();
  EXPECT_FALSE(uploader.sending());
}

TEST(CloudSettings, DefaultsAndStatus) {
  TempDir tmp;
  EXPECT_EQ(read_cloud_status(tmp.path(), false), (json{{"enabled", false}, {"sent", 0}, {"sending", false}}));
  // Reading the status must not create the file.
  EXPECT_FALSE(fs::exists(cloud_file(tmp.path())));
  for (const char* text : {"[1,2]", "{not json", "\"on\""}) {
    SCOPED_TRACE(text);
    std::ofstream(cloud_file(tmp.path())) << text;
    // Valid JSON that is not an object is treated like broken JSON: the defaults come back.
    EXPECT_EQ(load_cloud_state(tmp.path()), (json{{"enabled", false}, {"since", nullptr}, {"sent", json::object()}}));
  }
  std::ofstream(cloud_file(tmp.path())) << R"({"enabled":"true","sent":{"a":1,"b":{},"c":null}})";
  // The text "true" does not count as true, and "sent" is counted by its keys, whatever their
  // values: 3.
  EXPECT_EQ(read_cloud_status(tmp.path(), true), (json{{"enabled", false}, {"sent", 3}, {"sending", true}}));
  struct Case {
    json body;
    const char* code;
  };
  // The code is taken from the top level or from "error"; a missing one, or one that is not text,
  // becomes server_error.
  const Case cases[] = {
      {json{{"code", "cloud_off"}}, "cloud_off"},
      {json{{"code", 3}}, "server_error"},
      {json{{"error", {{"code", "x_y"}}}}, "x_y"},
      {json{{"error", {{"message", "m"}}}}, "server_error"},
      {json::array(), "server_error"},
  };
  for (const Case& c : cases) EXPECT_EQ(cloud_error_code(c.body), c.code);
  EXPECT_EQ(cloud_error_code(std::nullopt), "server_error");
}

}  // namespace
}  // namespace zentoria::workspace

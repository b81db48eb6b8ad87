/*
 * Runs link fetches from start to end and checks the answer, the files left in the destination and
 * the child slot. Without a destination the video goes to imports under the data folder; with one
 * it goes to the given folder, under a name that the destination's function picks. The slot ties
 * the tests together: a fetch holds its running child there, a cancel acts on the child it finds
 * there, and another fetch is turned away while it is occupied. The last test goes through the
 * command dispatcher instead.
 */
#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "account/session_files.h"
#include "app/dispatch.h"
#include "base/child.h"
#include "clips/clip_commands.h"
#include "clips/link_cancel.h"
#include "clips/link_fetch.h"
#include "link_harness.h"
#include "page_call.h"

namespace zentoria::test {
namespace {

using nlohmann::json;
using clips::fetch_link;

// Collects progress as pairs of bytes done and total. The callback may run on another thread than
// the waiting test, so events are added under the mutex. The callback keeps a pointer to this
// object, which must outlive the fetch.
struct Recorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
  clips::ProgressFn fn() {
    return [this](std::uint64_t d, std::uint64_t t) {
      std::lock_guard lock(mutex);
      events.emplace_back(d, t);
      cv.notify_all();
    };
  }
  // A guard against a hung run, not a speed check.
  bool wait_first() {
    // The predicate is tested before sleeping, so an event that came before the wait is not lost.
    // False means that nothing came within 60 seconds.
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return !events.empty(); });
  }
};

class LinkFetchTest : public LinkTest {
 protected:
  core::SharedSlot slot = std::make_shared<core::ChildSlot>();
  fs::path imports() const { return data / "imports"; }
  // The folder is captured by value, as the returned destination can outlive the argument.
  clips::LinkDestination downloads(const fs::path& folder) {
    return {folder, [folder](const std::string& name) { return clips::unique_file_name(folder, name); }};
  }
};

TEST_F(LinkFetchTest, FetchesIntoImportsWithProgressAndCleansUp) {
  Recorder progress;
  // The blanks and the newline around the address must be trimmed; the check of the last argument
  // below expects it without them.
  json r = fetch_link(paths, slot, "  https://video.test/watch?title=" + url_encode("Ünïcödé — clip #1!") +
                                       "&extractor=YouTube&duration=12.5 \n",
                      progress.fn(), std::nullopt);
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["title"], "Ünïcödé — clip #1!");
  EXPECT_EQ(r["durationSec"], 12.5);
  EXPECT_EQ(r["platform"], "youtube");
  fs::path out = r["path"].get<std::string>();
  EXPECT_EQ(out.parent_path(), imports());
  // The dash, the hash and the exclamation mark leave the title for the file name, accents stay,
  // and six hexadecimal digits are added. The answer's title keeps its original form.
  EXPECT_TRUE(std::regex_match(out.filename().string(), std::regex("Ünïcödé clip 1 [0-9a-f]{6}\\.mp4")))
      << out.filename();
  // Only the final file stays: the run's leftovers are gone.
  EXPECT_EQ(names_in(imports()), std::set<std::string>{out.filename().string()});
  // An MP4 file carries the box type ftyp in bytes 4 to 7, after a four-byte size.
  EXPECT_EQ(slurp(out).substr(4, 4), "ftyp");

  ASSERT_FALSE(progress.events.empty());
  auto size = fs::file_size(out);
  EXPECT_EQ(progress.events.back(), std::make_pair(std::uint64_t(size), std::uint64_t(size)));

  json args = last_args();
  ASSERT_TRUE(args.is_array());
  // The size is unsigned, so args.size() - 2 would wrap round on a shorter list.
  ASSERT_GE(args.size(), 2u);
  // The double dash ends the options, so whatever follows is read as an address even if it begins
  // with a dash.
  EXPECT_EQ(args[args.size() - 2], "--");
  EXPECT_EQ(args.back(), "https://video.test/watch?title=" + url_encode("Ünïcödé — clip #1!") +
                             "&extractor=YouTube&duration=12.5");
  // An option counts only when its value comes directly after it.
  auto has_pair = [&](const std::string& a, const std::string& b) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == a && args[i + 1] == b) return true;
    return false;
  };
  // 8589934592 is 8 × 1024³ bytes, or 8 GiB, the same size at which the table below still accepts
  // a video.
  EXPECT_TRUE(has_pair("--max-filesize", "8589934592"));
  EXPECT_TRUE(has_pair("-S", "res:1080,vcodec:h264,ext:mp4:m4a"));
  EXPECT_TRUE(has_pair("--js-runtimes", "node:/usr/bin/node"));
  EXPECT_TRUE(has_pair("-P", imports().string()));
  EXPECT_FALSE(slot->child.has_value());
}

TEST_F(LinkFetchTest, OutcomesOfBothModes) {
  // Limits are inclusive and hold in fetch mode only: 10800 seconds passes, 10800.5 is too long,
  // and download mode takes both. A live stream is refused in both modes. filesize goes before
  // filesize_approx even when it is null, so the approximate 9999999999 is then not looked at.
  struct Case {
    const char* name;
    std::string url;
    bool download;
    const char* code;  // nullptr: success
    const char* file = nullptr;  // expected final name in download mode
  };
  auto info = [](const std::string& raw) { return "https://video.test/v?info=" + url_encode(raw); };
  // Over the line cap: cut, never parsed, so its title does not name the file.
  const fs::path long_info = root / "long-info.json";
  std::ofstream(long_info) << R"({"title":"a","pad":")" << std::string(2 * 1024 * 1024, 'x') << R"("})";
  // The information goes by file path, as more than 2 MiB would not fit in an address passed as an
  // argument.
  const std::string overlong = "https://video.test/v?infofile=" + url_encode(long_info.string());
  const Case cases[] = {
      {"an overlong information line is not acted on", overlong, true, nullptr, "video.mp4"},
      {"duration at the limit", info(R"({"title":"a","duration":10800})"), false, nullptr},
      {"duration past the limit", info(R"({"title":"a","duration":10800.5})"), false, "video_too_long"},
      {"download mode has no duration limit", info(R"({"title":"a","duration":10800.5})"), true, nullptr, "a.mp4"},
      {"size at the limit", info(R"({"filesize":8589934592})"), false, nullptr},
      {"size past the limit", info(R"({"filesize":8589934593})"), false, "link_too_large"},
      {"download mode has no size limit", info(R"({"filesize":8589934593})"), true, nullptr, "video.mp4"},
      {"a fractional size does not count", info(R"({"filesize":1.5e10})"), false, nullptr},
      {"a null filesize hides the approximation", info(R"({"filesize":null,"filesize_approx":9999999999})"), false,
       nullptr},
      {"approximate size past the limit", info(R"({"filesize_approx":9999999999})"), false, "link_too_large"},
      {"live stream in fetch mode", info(R"({"is_live":true})"), false, "link_unsupported"},
      {"live stream in download mode", info(R"({"is_live":true})"), true, "link_unsupported"},
      {"information that is not JSON", info("not json"), true, nullptr, "video.mp4"},
      {"no file line", "https://video.test/nofile", false, "link_not_video"},
      {"a file outside the destination", "https://video.test/outside", true, "link_not_video"},
      {"rate limit beats offline", "https://video.test/ratelimit", false, "link_unavailable"},
      {"private video", "https://video.test/private", false, "link_inaccessible"},
      {"network failure", "https://video.test/fail", true, "offline"},
      {"unsupported address", "https://video.test/unsupported", false, "link_unsupported"},
      {"error phrase past the kept 256 KiB", "https://video.test/bigerror", false, "link_unavailable"},
      {"capital scheme", "HTTP://video.test/v", false, "link_unsupported"},
      {"inner blank", "https://video.test/a b", false, "link_unsupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps names apart: several rows expect video.mp4, which would
    // otherwise get a number.
    fs::path dl = root / "dl" / c.name;
    fs::remove_all(data / "cache");
    fs::remove_all(imports());
    json r = fetch_link(paths, slot, c.url, nullptr, c.download ? std::optional(downloads(dl)) : std::nullopt);
    fs::path dest = c.download ? dl : imports();
    if (c.code) {
      EXPECT_EQ(r, (json{{"ok", false}, {"code", c.code}, {"message", ""}}));
      EXPECT_TRUE(names_in(dest).empty()) << "the run left files behind";
    } else {
      ASSERT_EQ(r["ok"], true) << r.dump();
      fs::path out = r["path"].get<std::string>();
      EXPECT_EQ(names_in(dest), std::set<std::string>{out.filename().string()});
      // Names in imports end in random digits, so an exact name is given for download rows only.
      if (c.file) {
        EXPECT_EQ(out, dest / c.file);
      }
    }
    EXPECT_FALSE(slot->child.has_value());
  }
  // A refused address never starts yt-dlp.
  EXPECT_TRUE(last_args().is_null());
}

TEST_F(LinkFetchTest, DownloadNeverReplacesAFile) {
  fs::path dl = root / "Downloads";
  fs::create_directories(dl);
  std::ofstream(dl / "Clip.mp4") << "mine";
  json r = fetch_link(paths, slot, "https://video.test/v?title=Clip", nullptr, downloads(dl));
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["path"], (dl / "Clip (2).mp4").string());
  EXPECT_EQ(slurp(dl / "Clip.mp4"), "mine");

  // A naming function that answers a taken name (another writer won the race) moves nothing.
  clips::LinkDestination racing{dl, [&](const std::string&) { return std::optional(dl / "Clip.mp4"); }};
  r = fetch_link(paths, slot, "https://video.test/v?title=Clip", nullptr, racing);
  EXPECT_EQ(r["code"], "disk_full");
  EXPECT_EQ(slurp(dl / "Clip.mp4"), "mine");
  EXPECT_EQ(names_in(dl), (std::set<std::string>{"Clip.mp4", "Clip (2).mp4"}));
}

TEST_F(LinkFetchTest, CancelStopsTheWholeGroupAndRemovesTheRunsFiles) {
  Recorder progress;
  json r;
  std::thread run([&] { r = fetch_link(paths, slot, "https://video.test/slow", progress.fn(), std::nullopt); });
  // Cancelling before the first progress event could find an empty slot, and then nothing would be
  // stopped.
  ASSERT_TRUE(progress.wait_first());
  pid_t pid;
  {
    std::lock_guard lock(slot->mutex);
    ASSERT_TRUE(slot->child.has_value());
    pid = slot->child->pid();
  }
  EXPECT_FALSE(names_in(imports()).empty());
  clips::cancel_link_fetch(slot);
  // r is written by the other thread, so it may be read only after the join.
  run.join();
  EXPECT_EQ(r, (json{{"ok", false}, {"code", "cancelled"}, {"message", ""}}));
  EXPECT_TRUE(names_in(imports()).empty());
  EXPECT_FALSE(slot->child.has_value());
  // The cancelled run must use up the flag, or it would still be set for a later one.
  EXPECT_FALSE(clips::LINK_CANCELLED);
  // Killed processes that nobody has waited for still count as members of their group. Once they
  // are reaped, signal 0 to the negative pid merely asks whether the group exists, and ESRCH says
  // that it does not.
  reap_every_child();
  EXPECT_EQ(::kill(-pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(LinkFetchTest, CancelTouchesOnlyItsOwnSlot) {
  clips::cancel_link_fetch(slot);  // empty: nothing happens
  EXPECT_FALSE(clips::LINK_CANCELLED);

  // A cancel aimed at the fetch slot while a download runs leaves the download's file alone.
  auto other = std::make_shared<core::ChildSlot>();
  base::SpawnOptions sleeper{.program = "sleep", .args = {"1000"}, .out = base::Stdio::null,
                             .err = base::Stdio::null, .new_group = true};
  auto child = base::Child::spawn(sleeper);
  ASSERT_TRUE(child.has_value()) << child.error();
  other->child = std::move(*child);
  // This raises the flag for the sleeper's pid. The fetch below runs under another pid and must
  // succeed with the flag still up.
  clips::cancel_link_fetch(other);
  EXPECT_TRUE(clips::LINK_CANCELLED);
  fs::path dl = root / "Downloads";
  json r = fetch_link(paths, slot, "https://video.test/v", nullptr, downloads(dl));
  EXPECT_EQ(r["ok"], true) << r.dump();
  other->child->wait();
  // The cancel is still there to be taken under the sleeper's pid, so the fetch in between did not
  // use it up.
  EXPECT_TRUE(clips::take_link_cancel(other->child->pid()));
}

TEST_F(LinkFetchTest, ASecondRunLeavesTheRunningChildAlone) {
  base::SpawnOptions sleeper{.program = "sleep", .args = {"1000"}, .out = base::Stdio::null,
                             .err = base::Stdio::null, .new_group = true};
  auto child = base::Child::spawn(sleeper);
  ASSERT_TRUE(child.has_value()) << child.error();
  slot->child = std::move(*child);
  // The slot is occupied, so the fetch must answer link_unavailable without starting yt-dlp or
  // replacing the child.
  json r = fetch_link(paths, slot, "https://video.test/v", nullptr, std::nullopt);
  EXPECT_EQ(r["code"], "link_unavailable");
  ASSERT_TRUE(slot->child.has_value());
  EXPECT_FALSE(slot->child->try_wait().has_value()) << "the first run's child was stopped";
  EXPECT_TRUE(last_args().is_null());
  slot->child.reset();
}

TEST_F(LinkFetchTest, CommandsThroughTheDispatcher) {
  auto state = register_paths_state();
  ASSERT_EQ(core::state(), state);
  install_clip_commands();

  // ADMIN stays false for both calls: video_download is refused before yt-dlp starts, while
  // link_fetch works without it.
  account::ADMIN = false;
  Answer a = dispatch_and_wait("video_download", {{"url", "https://video.test/v"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "not_admin");
  EXPECT_TRUE(last_args().is_null());

  a = dispatch_and_wait("link_fetch", {{"url", "https://video.test/v?title=Hello"}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["ok"], true) << a.value.dump();
  EXPECT_EQ(fs::path(a.value["path"].get<std::string>()).parent_path(), imports());
}

}  // namespace
}  // namespace zentoria::test

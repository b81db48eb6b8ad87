/*
 * Checks when a silent web view is reloaded and how repeated crashes of the web process are
 * answered, with the time passed in as a number so that no case has to wait. The times and the
 * media flag are process-wide variables, so the tests set the values they start from before
 * calling the code. The window and the crash actions are callbacks that count their calls, and the
 * results are read from these counts and the shared variables.
 */
#include "core/flags.h"
#include "app/heartbeat.h"

#include <gtest/gtest.h>

using namespace zentoria::app;
using namespace zentoria::core;

namespace {

constexpr std::uint64_t kNow = 1'000'000;

// The callbacks hold a pointer to this object, so it has to stay alive and in place for as long as
// the returned ops are in use.
struct FakeWindow {
  bool exists = true;
  bool visible = true;
  int reloads = 0;
  ReviveOps ops() {
    return {[this] { return exists; }, [this] { return visible; }, [this] { ++reloads; }};
  }
};

}  // namespace

TEST(Heartbeat, ReviveRenderer) {
  struct Case {
    const char* name;
    std::uint64_t last_alive, alive_since, last_reload;
    bool exists, visible, force;
    bool reloads;
  };
  // Silence runs from the later of last_alive and alive_since: a heartbeat 5 s old beats a start
  // 100 s ago. Force lifts the visibility rule and the 60 s gap between reloads, but it still
  // needs more than 30 s of silence, and with both times 0 nothing is reloaded.
  const Case cases[] = {
      {"heartbeats arriving", kNow - 5, kNow - 100, 0, true, true, false, false},
      {"silent exactly 30 s", kNow - 30, 0, 0, true, true, false, false},
      {"silent 31 s", kNow - 31, 0, 0, true, true, false, true},
      {"never counted", 0, 0, 0, true, true, true, false},
      {"silent since set-up", 0, kNow - 40, 0, true, true, false, true},
      {"hidden in the tray", 0, kNow - 40, 0, true, false, false, false},
      {"hidden, forced", 0, kNow - 40, 0, true, false, true, true},
      {"reloaded 50 s ago", 0, kNow - 40, kNow - 50, true, true, false, false},
      {"reloaded 50 s ago, forced", 0, kNow - 40, kNow - 50, true, true, true, true},
      {"reloaded 60 s ago", 0, kNow - 40, kNow - 60, true, true, false, true},
      {"forced but alive", kNow - 10, 0, 0, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LAST_ALIVE = c.last_alive;
    ALIVE_SINCE = c.alive_since;
    LAST_RELOAD = c.last_reload;
    FakeWindow w{c.exists, c.visible};
    revive_renderer(c.force, kNow, w.ops());
    EXPECT_EQ(w.reloads, c.reloads ? 1 : 0);
    if (c.reloads) {
      // The silence count starts again from the reload.
      EXPECT_EQ(LAST_RELOAD, kNow);
      EXPECT_EQ(ALIVE_SINCE, kNow);
      EXPECT_EQ(LAST_ALIVE, 0u);
    }
  }
  // Without a view the times still move, nothing is reloaded.
  LAST_ALIVE = 0;
  // 40 s of silence is enough for a reload, so the count of 0 below is due to the missing view
  // alone.
  ALIVE_SINCE = kNow - 40;
  LAST_RELOAD = 0;
  FakeWindow gone{false, true};
  revive_renderer(false, kNow, gone.ops());
  EXPECT_EQ(gone.reloads, 0);
  EXPECT_EQ(ALIVE_SINCE, kNow);
}

TEST(Heartbeat, CrashRecovery) {
  struct Step {
    std::uint64_t at;
    bool reload;
    bool media_off_after;
  };
  // First crash: reload; second within 120 s: media off; third: reload; fourth: report only.
  // A crash 121 s after the last one counts as a first crash again.
  const Step steps[] = {
      {kNow, true, false},       {kNow + 10, true, true}, {kNow + 20, true, true},
      {kNow + 30, false, true},  {kNow + 151, true, true},
  };
  MEDIA_OFF = false;
  // The record carries the crash history from one step to the next, so it must live outside the
  // loop.
  CrashRecord record;
  int reloads = 0, reports = 0;
  std::vector<bool> media;
  CrashOps ops{[&](bool on) { media.push_back(on); }, [&] { ++reloads; },
               [&](const std::string& code, const std::string& step, const std::string& message) {
                 ++reports;
                 EXPECT_EQ(code, "renderer_terminated");
                 EXPECT_EQ(step, "webview.main");
                 EXPECT_EQ(message, "WebKitWebProcess: Crashed");
               }};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at - kNow);
    int before = reloads;
    on_web_process_terminated("main", "Crashed", s.at, record, ops);
    EXPECT_EQ(reloads - before, s.reload ? 1 : 0);
    EXPECT_EQ(MEDIA_OFF.load(), s.media_off_after);
    if (s.reload) {
      EXPECT_EQ(ALIVE_SINCE, s.at);  // the main view gets a fresh allowance
    }
  }
  // Each of the five crashes is reported, including the one that reloads nothing. Media is
  // switched off three times and never back on.
  EXPECT_EQ(reports, 5);
  EXPECT_EQ(media, (std::vector<bool>{false, false, false}));
  MEDIA_OFF = false;
}

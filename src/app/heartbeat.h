#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zentoria::app {

// The interface proved it is alive at `now` (Unix seconds): sets LAST_ALIVE.
void renderer_alive(std::uint64_t now);

// The interface's silence: now minus the later of LAST_ALIVE and ALIVE_SINCE (0 when negative);
// not counting while neither time is set.
struct Silence {
  bool counting = false;
  std::uint64_t seconds = 0;
  bool silent() const { return counting && seconds > 30; }
};
Silence interface_silence(std::uint64_t now);

// What the heartbeat rules ask of the window shell, so they can be tested without a window.
struct ReviveOps {
  std::function<bool()> main_exists;
  std::function<bool()> main_visible;  // a failed query counts as visible
  std::function<void()> reload_main;
};
ReviveOps shell_revive_ops();

// Reloads a silent main view; unless forced, only while the window is visible and at most
// once a minute. Main thread.
void revive_renderer(bool force, std::uint64_t now, const ReviveOps& ops);

// Every 10 s, an unforced revive on the main thread; never returns.
[[noreturn]] void watchdog_loop();

// The crash times of one watched view (Unix seconds).
struct CrashRecord {
  std::mutex mutex;
  std::vector<std::uint64_t> times;
};

struct CrashOps {
  std::function<void(bool enabled)> set_media;
  std::function<void()> reload;
  std::function<void(const std::string& code, const std::string& step, const std::string& message)> report;
};

// The web process of view `label` ended for `reason`: report, and reload while it crashed at
// most 3 times in 120 s; from the second crash on media playback goes off.
void on_web_process_terminated(const std::string& label, const std::string& reason, std::uint64_t now,
                               CrashRecord& record, const CrashOps& ops);

// Attaches the crash watch to a view of the window shell (main thread).
void watch_web_process(const std::string& label);

}  // namespace zentoria::app

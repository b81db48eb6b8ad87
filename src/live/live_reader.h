#pragma once

#include "base/child.h"
#include "clips/job_services.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zentoria::live {

// The watcher needs the same outside services as a job: session, service, reports, the
// interface (`emit` sends `live:message`) and the core's environment.
using LiveServices = clips::JobServices;

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Live incident reports of one run: at most one per step and code in this time.
inline constexpr std::chrono::seconds kLiveReportInterval{1800};
// The watcher names the codes, so the keys it can make are bounded here: at most this many are
// remembered (and so reported) per interval.
inline constexpr std::size_t kLiveReportKeys = 64;
// Clip statistics filed per interval at most; far above what the channels' hourly limits make.
inline constexpr std::size_t kLiveStatsPerInterval = 120;

// What one start hands to the reader of the process it starts.
struct LiveShared {
  std::filesystem::path data_dir;
  LiveServices services;
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
  std::mutex mutex;
  // Report key ("step:code") -> when it was last reported.
  std::map<std::string, std::chrono::steady_clock::time_point> reported;
  // When the statistics of this interval were filed, oldest first.
  std::deque<std::chrono::steady_clock::time_point> stats_filed;
  // Set by the reader at the end of the output, before the closing message: a watcher that can
  // no longer answer counts as ended even while its process is still going away.
  std::atomic<bool> output_ended{false};
};

// The report a watcher message asks for, before the rate limit.
struct LiveIncident {
  std::string step;
  std::string code;
  std::optional<std::string> message;
  std::optional<std::string> job_id;
};

// "problem", "failed", "error" and a "state" of "error" give an incident; every other value none.
std::optional<LiveIncident> live_incident(const nlohmann::json& message);

// The statistics of a "clip-ready" message and the job identifier they are filed under.
struct LiveClipStats {
  std::string job_id;
  nlohmann::json stats;
};
std::optional<LiveClipStats> live_clip_stats(const nlohmann::json& message);

// Files what the value asks for (rate-limited incidents, clip statistics), then forwards it.
void handle_live_message(LiveShared& shared, const nlohmann::json& value);

// Reads the watcher's output until it ends: the first "ready" sets `ready` true; the end of the
// output before one sets it false, after one sends {"type":"exit"}. Lines that are not JSON (or nest
// deeper than the untrusted-JSON guard),
// valid UTF-8 included, are dropped and reading goes on.
void live_reader(std::promise<bool> ready, std::shared_ptr<LiveShared> shared, base::UniqueFd out);

}  // namespace zentoria::live

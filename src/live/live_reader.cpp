/*
 * Turns the watcher's output lines into JSON values, files a report where a value asks for one,
 * and forwards the value to the interface. Two functions without side effects decide what a
 * message asks for; the handler then applies the rate limits kept in LiveShared under its mutex
 * and calls the services once the lock is released. The reader drives this loop, settles the
 * promise exactly once and closes its descriptor before announcing the end.
 */
#include "live/live_reader.h"

#include "base/json_file.h"
#include "base/text.h"
#include "clips/job_readers.h"
#include "live/live_log.h"

namespace zentoria::live {

using nlohmann::json;

namespace {

std::optional<std::string> text_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "live." + stage, or the fallback step when the message names none.
std::string stage_step(const json& msg, const char* fallback) {
  auto stage = text_member(msg, "stage");
  return stage ? "live." + *stage : fallback;
}

}  // namespace

std::optional<LiveIncident> live_incident(const json& msg) {
  if (!msg.is_object()) return std::nullopt;
  const auto type = text_member(msg, "type");
  if (!type) return std::nullopt;
  LiveIncident incident;
  std::string default_code;
  if (*type == "problem") {
    incident.step = stage_step(msg, "live.watch");
    default_code = "live_problem";
  } else if (*type == "failed") {
    incident.step = stage_step(msg, "live.clip");
    default_code = "clip_failed";
  } else if (*type == "error") {
    incident.step = "live.watcher";
    default_code = "live_error";
  } else if (*type == "state" && text_member(msg, "state") == "error") {
    // An empty optional never equals a string, so a "state" message without a text state gives no
    // incident.
    incident.step = "live.watch";
    default_code = "watch_error";
  } else {
    return std::nullopt;
  }
  incident.code = text_member(msg, "code").value_or(default_code);

  std::string message;
  if (auto platform = text_member(msg, "platform")) message = "plateforme " + *platform;
  // Platform "x" with detail "y" gives "plateforme x · y"; a detail alone comes without the
  // separator. With neither, the incident's message stays unset.
  if (auto detail = text_member(msg, "detail")) message += (message.empty() ? "" : " · ") + *detail;
  if (!message.empty()) incident.message = std::move(message);
  incident.job_id = text_member(msg, "clipId");
  return incident;
}

std::optional<LiveClipStats> live_clip_stats(const json& msg) {
  if (!msg.is_object() || text_member(msg, "type") != "clip-ready") return std::nullopt;
  json stats = {{"source", "live"}, {"status", "done"}};
  for (const char* key : {"renderMs", "sinceTriggerMs", "mode", "channelRemoved", "clipIndex"})
    if (auto it = msg.find(key); it != msg.end()) stats[key] = *it;
  auto accounts = msg.find("accountIds");
  // Only the number of accounts goes into the statistics, not their identifiers; a missing or
  // non-array member counts as 0.
  stats["accounts"] = accounts != msg.end() && accounts->is_array() ? accounts->size() : 0;
  return LiveClipStats{text_member(msg, "clipId").value_or("live"), std::move(stats)};
}

void handle_live_message(LiveShared& shared, const json& value) {
  const LiveServices& services = shared.services;
  if (auto clip = live_clip_stats(value)) {
    bool due = false;
    try {
      std::lock_guard lock(shared.mutex);
      const auto now = shared.clock();
      // Entries are in time order, so the expired ones are at the front. The window slides: after
      // 120 filings within 1800 seconds, the next is dropped until the oldest reaches that age.
      while (!shared.stats_filed.empty() && now - shared.stats_filed.front() >= kLiveReportInterval)
        shared.stats_filed.pop_front();
      if (shared.stats_filed.size() < kLiveStatsPerInterval) {
        shared.stats_filed.push_back(now);
        due = true;
      }
    } catch (const std::system_error&) {
    }
    if (due && services.submit_stats_report)
      services.submit_stats_report(shared.data_dir, clip->job_id, clip->stats, json::object());
  } else if (auto incident = live_incident(value)) {
    const std::string key = incident->step + ":" + incident->code;
    bool due = false;
    try {
      std::lock_guard lock(shared.mutex);
      const auto now = shared.clock();
      auto last = shared.reported.find(key);
      // Expired keys are cleared only when a new key finds the map full. Erasing from a std::map
      // leaves its end iterator valid, so the test on `last` below still holds.
      if (last == shared.reported.end() && shared.reported.size() >= kLiveReportKeys) {
        std::erase_if(shared.reported, [&](const auto& entry) { return now - entry.second >= kLiveReportInterval; });
      }
      // A known key is due again after 1800 seconds; a new one needs room. With 64 recent keys, a
      // 65th is neither reported nor remembered, but its message is still forwarded.
      if (last != shared.reported.end() ? now - last->second >= kLiveReportInterval
                                        : shared.reported.size() < kLiveReportKeys) {
        shared.reported[key] = now;
        due = true;
      }
    } catch (const std::system_error&) {
    }
    if (due && services.submit_report)
      services.submit_report(shared.data_dir,
                             clips::Incident{incident->code, incident->step, incident->message,
                                             live_log_tail(shared.data_dir), incident->job_id});
  }
  if (services.emit) {
    // A failing interface must not end the reading loop.
    try {
      services.emit(value);
    } catch (...) {
    }
  }
}

void live_reader(std::promise<bool> ready, std::shared_ptr<LiveShared> shared, base::UniqueFd out) {
  bool ready_sent = false;
  {
    clips::LineReader reader(out.get());
    while (auto line = reader.next_any()) {
      // A watcher that once writes a bad byte is still running and must still be heard.
      if (line->cut || !base::valid_utf8(line->text)) continue;
      // Depth-guarded: copying or dumping a value nested without end recurses off the stack.
      json value = base::parse_untrusted_json(line->text);
      if (value.is_discarded()) continue;
      if (!ready_sent && value.is_object() && text_member(value, "type") == "ready") {
        // A promise can be set only once, so a later "ready" is just forwarded. The waiting side
        // is released before this message reaches the interface.
        ready.set_value(true);
        ready_sent = true;
      }
      handle_live_message(*shared, value);
    }
    out.reset();
  }
  // Set before either ending below, so whoever the promise or the exit message wakes already sees
  // the output as ended.
  shared->output_ended = true;
  if (ready_sent)
    handle_live_message(*shared, json{{"type", "exit"}});
  else
    ready.set_value(false);
}

}  // namespace zentoria::live

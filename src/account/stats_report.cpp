/*
 * Turns a finished job's figures into a report payload and sends it without writing a report file.
 * Keys and strings are cleaned before start_send_thread is called, so the sending side is handed
 * only the finished JSON.
 */
#include "account/stats_report.h"

#include "base/text.h"

namespace zentoria::account {

using nlohmann::json;

namespace {

constexpr std::size_t kStatsKeysMax = 40;
constexpr std::size_t kStatsTextMax = 200;

}  // namespace

json clean_stats(const json& stats, const json& extra, const RedactContext& ctx) {
  json out = json::object();
  for (const json* source : {&stats, &extra}) {
    if (!source->is_object()) continue;
    // nlohmann's object keeps its members in ascending byte order of their keys.
    for (const auto& [key, value] : source->items()) {
      // Counts cleaned keys: "a b" and "ab" share one place and the later value wins. `stats`
      // comes first, so `extra` gets only the places left.
      if (out.size() >= kStatsKeysMax) return out;
      std::string clean_key = sanitize_id(key, "");
      if (clean_key.empty()) continue;
      if (value.is_null() || value.is_boolean() || value.is_number()) {
        out[clean_key] = value;
      } else if (value.is_string()) {
        // Redacted before the cut, since a token cut in half would no longer match the stored one.
        std::string text = redact_text(base::lossy_utf8(value.get_ref<const std::string&>()), ctx);
        out[clean_key] = std::string(base::first_chars(text, kStatsTextMax));
      }
    }
  }
  return out;
}

json stats_payload(std::string_view job_id, const json& stats, const json& extra, const RedactContext& ctx) {
  ReportRecord record{"job_done", "done", std::nullopt, std::nullopt, std::string(job_id)};
  json payload = report_payload(record, ctx);
  payload["stats"] = clean_stats(stats, extra, ctx);
  return payload;
}

void submit_stats_report(const std::filesystem::path& data_dir, std::string_view job_id, const json& stats,
                         const json& extra, const ReportEnv& env) {
  start_send_thread(data_dir, stats_payload(job_id, stats, extra, RedactContext::from(env)), env);
}

}  // namespace zentoria::account

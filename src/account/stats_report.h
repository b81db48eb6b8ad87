#pragma once

#include "account/report_upload.h"
#include "account/reports.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string_view>

namespace zentoria::account {

// The members of `stats` (when an object) then of `extra`, keys through sanitize_id, strings
// redacted and cut to 200 characters, arrays and objects dropped, at most 40 keys.
nlohmann::json clean_stats(const nlohmann::json& stats, const nlohmann::json& extra, const RedactContext& ctx);

// The "job_done"/"done" payload with `stats`.
nlohmann::json stats_payload(std::string_view job_id, const nlohmann::json& stats, const nlohmann::json& extra,
                             const RedactContext& ctx);

// Builds the payload and sends it on a new thread; no report file. Never waits for the network.
void submit_stats_report(const std::filesystem::path& data_dir, std::string_view job_id, const nlohmann::json& stats,
                         const nlohmann::json& extra, const ReportEnv& env = ReportEnv::current());

}  // namespace zentoria::account

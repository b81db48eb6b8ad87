#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "account/report_upload.h"
#include "base/env.h"

namespace zentoria::clips {

// One `job:message` payload on its way to the interface.
using EventSink = std::function<void(const nlohmann::json& message)>;

// An incident of a job, as the account's reports take it.
struct Incident {
  std::string code;
  std::string step;
  std::optional<std::string> message;
  std::optional<std::string> stack;
  std::optional<std::string> job_id;
};

// What a job needs from outside the clip code: the session, the service and the interface.
// The application uses default_job_services(); tests put in their own event sink, gateway
// base and environment.
struct JobServices {
  std::function<std::optional<std::string>()> read_session_token;
  std::function<std::string()> device_id;
  std::function<std::string()> gateway_url;
  // Files the report (text file and upload); never waits for the network.
  std::function<void(const std::filesystem::path& data_dir, const Incident&)> submit_report;
  // The redacted report text only, for a failure message.
  std::function<std::string(const Incident&)> report_text;
  std::function<void(const std::filesystem::path& data_dir, const std::string& job_id, const nlohmann::json& stats,
                     const nlohmann::json& extra)>
      submit_stats_report;
  EventSink emit;
  // A message that is already JSON text as the page reads it (a pipeline line that parsed and is
  // passed on as written, not printed again); `emit` of its parse where unset.
  std::function<void(std::string json_text)> emit_text;
  // The core's own environment, the base of the child's.
  std::function<base::Env()> environment;
};

// The account's session and reports over one report environment: its gateway context names
// the service, the session folder and the device.
JobServices account_job_services(const account::ReportEnv& env, EventSink emit);

// account_job_services(ReportEnv::current(), shell::emit("job:message", …)).
JobServices default_job_services();

}  // namespace zentoria::clips

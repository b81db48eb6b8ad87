/*
 * Binds the functions a job calls to the account and shell code. The closures capture what they
 * need by value, so the services do not depend on the `env` argument staying alive. Device and
 * gateway are fixed when the services are built, while the session token and the process
 * environment are read again on each call.
 */
#include "clips/job_services.h"

#include "account/reports.h"
#include "account/session_files.h"
#include "account/stats_report.h"
#include "shell/application.h"

namespace zentoria::clips {

namespace {

// Values are matched by position, so their order must follow that of account::ReportRecord.
account::ReportRecord record_of(const Incident& i) { return {i.code, i.step, i.message, i.stack, i.job_id}; }

}  // namespace

JobServices account_job_services(const account::ReportEnv& env, EventSink emit) {
  JobServices s;
  const auto session_dir = env.gateway.session_dir;
  s.read_session_token = [session_dir] { return account::read_session_token(session_dir); };
  s.device_id = [device = env.gateway.device] { return device; };
  s.gateway_url = [base = env.gateway.base] { return base; };
  s.submit_report = [env](const std::filesystem::path& data_dir, const Incident& incident) {
    account::submit_report(data_dir, record_of(incident), env);
  };
  s.report_text = [env](const Incident& incident) {
    return account::report_text(record_of(incident), account::RedactContext::from(env));
  };
  s.submit_stats_report = [env](const std::filesystem::path& data_dir, const std::string& job_id,
                                const nlohmann::json& stats, const nlohmann::json& extra) {
    account::submit_stats_report(data_dir, job_id, stats, extra, env);
  };
  s.emit = std::move(emit);
  s.environment = [] { return base::Env::current(); };
  return s;
}

JobServices default_job_services() {
  JobServices s = account_job_services(account::ReportEnv::current(),
                                       [](const nlohmann::json& message) { shell::emit("job:message", message); });
  // Set only here: account_job_services leaves emit_text empty, and calling an empty std::function
  // throws.
  s.emit_text = [](std::string text) { shell::emit_json_text("job:message", std::move(text)); };
  return s;
}

}  // namespace zentoria::clips

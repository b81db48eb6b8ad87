#pragma once

#include "account/report_upload.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::account {

struct ReportRecord {
  std::string code;                   // "browser_failed", "job_interrupted"…
  std::string step;                   // "startup", "webview.main"…
  std::optional<std::string> message;
  std::optional<std::string> stack;   // e.g. the last lines of a child's standard error
  std::optional<std::string> job_id;
};

// What report cleaning masks besides addresses: the home folder and the stored session token.
struct RedactContext {
  std::optional<std::string> home;   // nullopt or empty: the password database's home folder
  std::optional<std::string> token;  // masked when 8 characters or more
  // HOME of this process and the token stored in `session_dir`.
  static RedactContext current(const std::filesystem::path& session_dir);
  static RedactContext from(const ReportEnv& env);
};

// Keeps [A-Za-z0-9-.:_], at most 64 of them; `fallback` when nothing is kept.
std::string sanitize_id(std::string_view text, std::string_view fallback);
// One piece as cut by redact_text (a word and at most one white-space character).
std::string redact_word(std::string_view piece);
// The stored token becomes "<jeton>", the word after "Bearer " too, the home folder "~",
// addresses "<lien>" and e-mail addresses "<e-mail>". White space is kept exactly.
std::string redact_text(std::string_view text, const RedactContext& ctx);
std::string redact_text(std::string_view text);  // RedactContext::current(session_dir())

// The report file text (redacted) and the upload payload (keys in byte order).
std::string report_text(const ReportRecord& record, const RedactContext& ctx);
nlohmann::json report_payload(const ReportRecord& record, const RedactContext& ctx);

// Writes logs/rapport-{ms}.txt (the newest 20 kept), then sends the payload on a new thread.
// Never waits for the network; callable from any thread, the main one included.
void submit_report(const std::filesystem::path& data_dir, ReportRecord record,
                   const ReportEnv& env = ReportEnv::current());

}  // namespace zentoria::account

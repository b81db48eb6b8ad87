#pragma once

#include "account/gateway.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::account {

// Everything a report needs from outside. `current()` is the program's; tests replace the
// gateway, the clock, the sleep and the thread starter.
struct ReportEnv {
  GatewayContext gateway = GatewayContext::current();
  // HOME for redact_text; nullopt falls back to the password database.
  std::optional<std::string> home;
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;  // default: std::this_thread::sleep_for
  // Runs a send off the caller's thread; default: a detached std::thread.
  std::function<void(std::function<void()>)> start_thread;
  std::chrono::milliseconds resend_delay{20000};

  static ReportEnv current();
  std::uint64_t now_ms() const;    // 0 before 1970
  std::uint64_t now_secs() const;  // 0 before 1970
};

struct UploadOutcome {
  bool sent = false;
  bool retryable = false;
  std::string reason;  // "pas de session", "réseau : …", "HTTP 503"
};

// POST {base}/api/desktop/v1/rapport with the session headers and the payload. Blocking.
UploadOutcome upload_report(const nlohmann::json& payload, const GatewayContext& ctx = GatewayContext::current());

// One attempt: a send-log line, and a queued copy when the failure may go away (10 kept).
void send_report(const std::filesystem::path& data_dir, const nlohmann::json& payload,
                 const ReportEnv& env = ReportEnv::current());

// "[secs] message\n" to logs/rapport-envoi.log, restarted once it passed 262144 bytes.
void append_send_log(const std::filesystem::path& data_dir, std::string_view message,
                     const ReportEnv& env = ReportEnv::current());

// One log line "[secs] message\n" in a single write to `fd` (opened with O_APPEND).
std::expected<void, std::string> write_log_line(int fd, std::string_view message, std::uint64_t secs);
std::expected<void, std::string> write_log_line(int fd, std::string_view message);

// Runs send_report(data_dir, payload, env) through env.start_thread (a new detached thread by
// default); when no thread can be started the payload is dropped.
void start_send_thread(const std::filesystem::path& data_dir, nlohmann::json payload, const ReportEnv& env);

// data_dir/logs/pending
std::filesystem::path pending_dir(const std::filesystem::path& data_dir);
// Entries ending in ".json", ascending byte order of their names; empty when unreadable.
std::vector<std::filesystem::path> list_pending(const std::filesystem::path& queue_dir);

// One pass over the queue, for its own thread: ends at once when the queue is empty, else sleeps
// `env.resend_delay` and sends the queued payloads oldest first, stopping at the first failure
// that may go away. Unreadable, non-JSON and week-old files are deleted.
void resend_pending_reports(const std::filesystem::path& data_dir, const ReportEnv& env = ReportEnv::current());

}  // namespace zentoria::account

/*
 * Sends reports to the service and keeps those that could not go in a folder that serves as the
 * queue. send_report makes the first attempt, normally on the thread started by start_send_thread,
 * and resend_pending_reports makes a later pass; both rely on upload_report, whose outcome decides
 * whether a report is done, dropped or kept. The queue has no index: file names are milliseconds,
 * and their sorted order stands for age. Each attempt also leaves a line in the send log.
 */
#include "account/report_upload.h"

#include "account/session_files.h"
#include "base/clock.h"
#include "base/json_file.h"
#include "base/log.h"
#include "base/text.h"
#include "base/worker_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace zentoria::account {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kSendLogLimit = 262144;
constexpr std::size_t kQueueLimit = 10;
// 7 days of 86400 seconds, counted from the file's last write.
constexpr std::int64_t kQueuedLifetimeSecs = 604800;

std::string log_code(const json& payload) {
  if (payload.is_object()) {
    auto code = payload.find("code");
    if (code != payload.end() && code->is_string()) return code->get<std::string>();
  }
  return "unknown";
}

// Serves both the request body and the queued copy. Invalid UTF-8 is replaced, since dump would
// otherwise throw on it.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  // The error_code overload does not throw on a failed removal; a file that stays is simply met
  // again at the next pass.
  fs::remove(path, ec);
}

void sleep_for(const ReportEnv& env, std::chrono::milliseconds delay) {
  if (env.sleep) {
    env.sleep(delay);
  } else {
    std::this_thread::sleep_for(delay);
  }
}

}  // namespace

ReportEnv ReportEnv::current() {
  // `sleep` and `start_thread` stay empty here, so code using them must test them first and fall
  // back to the standard thread calls.
  ReportEnv env;
  if (const char* home = std::getenv("HOME")) env.home = home;
  return env;
}

std::uint64_t ReportEnv::now_ms() const {
  auto now = clock ? clock() : std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // A negative count cast to unsigned would become a huge number: -1 would read as
  // 18446744073709551615.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t ReportEnv::now_secs() const { return now_ms() / 1000; }

UploadOutcome upload_report(const json& payload, const GatewayContext& ctx) {
  auto token = read_session_token(ctx.session_dir);
  // Counts as retryable, so a report made while signed out waits in the queue for a later session.
  if (!token) return {false, true, "pas de session"};
  net::HttpRequest request;
  request.method = "POST";
  request.url = ctx.base + "/api/desktop/v1/rapport";
  request.timeout = ctx.timeout;
  request.headers = session_headers(*token, ctx.device);
  request.headers.emplace_back("content-type", "application/json");
  request.body = compact(payload);
  // Only the status matters: the answer body is never read, so an odd one cannot turn an
  // accepted report into a queued one or a final refusal into a retry.
  request.head_only = true;

  auto answer = net::http_request(request);
  // Status 0 means no status line arrived. A failure that carries a status is judged by it, like a
  // complete answer.
  if (!answer && answer.error().status == 0) return {false, true, "réseau : " + answer.error().message};
  std::uint16_t status = answer ? answer->status : answer.error().status;
  if (status < 400) return {true, false, {}};
  std::string reason = "HTTP " + std::to_string(status);
  // 401 and 403 may clear after a new sign-in, 408, 429 and 5xx with time. Other refusals, such as
  // 422, would meet the same answer again and are final.
  bool retryable = status == 401 || status == 403 || status == 408 || status == 429 || status >= 500;
  return {false, retryable, reason};
}

void send_report(const fs::path& data_dir, const json& payload, const ReportEnv& env) {
  std::string code = log_code(payload);
  UploadOutcome outcome = upload_report(payload, env.gateway);
  if (outcome.sent) {
    append_send_log(data_dir, code + " : envoyé", env);
    return;
  }
  append_send_log(data_dir, code + " : non envoyé (" + outcome.reason + ")", env);
  if (!outcome.retryable) return;

  fs::path queue = pending_dir(data_dir);
  std::error_code ec;
  fs::create_directories(queue, ec);
  if (ec || !fs::is_directory(queue, ec)) return;
  const std::string queued_text = compact(payload);
  auto ms = env.now_ms();
  // A name already taken moves on to the next millisecond: after 1700000000000.json comes
  // 1700000000001.json. If all 1000 attempts fail, no copy is queued.
  for (int tries = 0; tries < 1000; ++tries, ++ms)
    if (base::write_new_file(queue / (std::to_string(ms) + ".json"), queued_text)) break;
  auto queued = list_pending(queue);
  // With 12 files, entries 0 and 1 go, the oldest by name. The comparison also guards the unsigned
  // subtraction, which would wrap below the limit.
  if (queued.size() > kQueueLimit) {
    for (std::size_t i = 0; i < queued.size() - kQueueLimit; ++i) remove_quietly(queued[i]);
  }
}

void append_send_log(const fs::path& data_dir, std::string_view message, const ReportEnv& env) {
  fs::path logs = data_dir / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  fs::path file = logs / "rapport-envoi.log";
  auto size = fs::file_size(file, ec);
  // The log is deleted whole, not trimmed. A missing file sets `ec` and skips this; open then
  // creates it.
  if (!ec && size > kSendLogLimit) remove_quietly(file);
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  (void)write_log_line(fd, message, env.now_secs());
  ::close(fd);
}

std::expected<void, std::string> write_log_line(int fd, std::string_view message, std::uint64_t secs) {
  // One write per line, so concurrent appenders never interleave inside a line.
  std::string line = "[" + std::to_string(secs) + "] " + std::string(message) + "\n";
  std::size_t done = 0;
  // write may take only part of the line: if 10 of 30 bytes went, the next call starts at offset
  // 10 with 20 left. EINTR means nothing was written, so the same part is tried again.
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> write_log_line(int fd, std::string_view message) {
  return write_log_line(fd, message, base::now_secs());
}

void start_send_thread(const fs::path& data_dir, json payload, const ReportEnv& env) {
  // Everything is captured by value because the detached thread can outlive the caller's
  // variables.
  auto job = [data_dir, payload = std::move(payload), env] { send_report(data_dir, payload, env); };
  if (env.start_thread) {
    env.start_thread(std::move(job));
    return;
  }
  // The std::thread constructor throws system_error when the system refuses a thread; caught here,
  // it does not reach the code that was filing the report.
  try {
    std::thread([job = std::move(job)] { base::run_caught("envoi de rapport", job); }).detach();
  } catch (const std::system_error&) {
    base::console_line("rapport non envoyé : impossible de démarrer le fil d'envoi");
  }
}

fs::path pending_dir(const fs::path& data_dir) { return data_dir / "logs" / "pending"; }

std::vector<fs::path> list_pending(const fs::path& queue_dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(queue_dir, ec);
  if (ec) return out;
  // A read error midway ends the walk, and the entries found so far are still returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".json") out.push_back(it->path());
  }
  // Byte order equals time order only while names have the same number of digits. Millisecond
  // times have 13 from 2001 until 2286; a name like 999.json would sort after them.
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return out;
}

void resend_pending_reports(const fs::path& data_dir, const ReportEnv& env) {
  fs::path queue = pending_dir(data_dir);
  // This first listing only avoids a pointless sleep. The queue is listed again afterwards to
  // include reports that arrived during the delay.
  if (list_pending(queue).empty()) return;
  sleep_for(env, env.resend_delay);
  auto now = env.clock ? env.clock() : std::chrono::system_clock::now();

  for (const auto& file : list_pending(queue)) {
    bool expired = false;
    std::error_code ec;
    auto modified = fs::last_write_time(file, ec);
    if (!ec) {
      auto when = std::chrono::file_clock::to_sys(modified);
      // A file dated in the future, or whose time cannot be read, counts as fresh. The age must
      // exceed the limit, so one of exactly 604800 seconds is still sent.
      if (when < now) {
        auto age = std::chrono::duration_cast<std::chrono::seconds>(now - when).count();
        expired = age > kQueuedLifetimeSecs;
      }
    }
    auto text = base::read_file(file);
    if (!text || !base::valid_utf8(*text)) {
      remove_quietly(file);
      continue;
    }
    json payload = base::parse_untrusted_json(*text);
    if (payload.is_discarded() || expired) {
      remove_quietly(file);
      continue;
    }
    std::string code = log_code(payload);
    UploadOutcome outcome = upload_report(payload, env.gateway);
    if (outcome.sent) {
      append_send_log(data_dir, code + " : envoyé (en attente)", env);
      remove_quietly(file);
    } else if (!outcome.retryable) {
      append_send_log(data_dir, code + " : refusé (" + outcome.reason + ")", env);
      // A final refusal leaves the queue; kept, it would be sent again at each pass.
      remove_quietly(file);
    } else {
      append_send_log(data_dir, code + " : toujours non envoyé (" + outcome.reason + ")", env);
      // The remaining files stay in place and in order for another pass, and an outage costs one
      // log line instead of one per file.
      return;
    }
  }
}

}  // namespace zentoria::account

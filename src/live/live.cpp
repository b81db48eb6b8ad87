/*
 * Runs the live watcher as a child process held in a slot and talks to it over pipes. A start
 * checks the slot, spawns the script, gives its output to a detached reader thread and stores the
 * child once that reader reports it ready. Commands then travel as JSON lines through the child's
 * input, under the slot's mutex. A list of runs links a slot to its reader's state, so that later
 * calls notice when the output has ended. A send that fails this way kills the child but leaves it
 * in the slot for the next start to reap.
 */
#include "live/live.h"

#include "base/text.h"
#include "base/worker_pool.h"
#include "clips/child_env.h"
#include "core/config.h"
#include "live/live_log.h"
#include "shell/application.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace zentoria::live {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Serialises starts; guards no data.
std::mutex g_start_lock;

// The reader side of the watcher stored in a slot, to learn when its output ended.
struct StoredRun {
  // Serves as an identity to compare and is not dereferenced through this list.
  const core::ChildSlot* slot = nullptr;
  pid_t pid = -1;
  // Weak, so the list does not keep a finished reader's state alive.
  std::weak_ptr<LiveShared> shared;
};
std::mutex g_runs_mutex;
std::vector<StoredRun> g_runs;

void remember_run(const core::ChildSlot* slot, pid_t pid, const std::shared_ptr<LiveShared>& shared) {
  std::lock_guard lock(g_runs_mutex);
  // Drops this slot's previous run and any run whose reader state is gone, which keeps the list
  // from growing over restarts.
  std::erase_if(g_runs, [&](const StoredRun& r) { return r.slot == slot || r.shared.expired(); });
  g_runs.push_back({slot, pid, shared});
}

// The pid must match as well as the slot, so an earlier run in the same slot is not mistaken for
// the current one. An unknown pair answers false, which leaves the decision to other checks.
bool output_ended(const core::ChildSlot* slot, pid_t pid) {
  std::lock_guard lock(g_runs_mutex);
  for (const auto& r : g_runs)
    if (r.slot == slot && r.pid == pid) {
      auto shared = r.shared.lock();
      return !shared || shared->output_ended;
    }
  return false;
}

constexpr std::size_t kReportCodeMax = 60;
constexpr std::size_t kReportDetailMax = 500;

enum class WriteResult { ok, closed, timed_out };

// Writes the whole line to the watcher's non-blocking input within `deadline`. A closed pipe
// raises SIGPIPE in the writing thread, which would end the program: it is held off here and
// dropped.
WriteResult write_line(int fd, std::string_view line, std::chrono::milliseconds deadline) {
  sigset_t pipe_set, old_mask, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  sigpending(&pending);
  // A SIGPIPE that was pending before this call belongs to someone else and must not be consumed
  // below.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  const auto until = std::chrono::steady_clock::now() + deadline;
  WriteResult result = WriteResult::ok;
  std::size_t off = 0;
  while (off < line.size()) {
    const ssize_t n = ::write(fd, line.data() + off, line.size() - off);
    if (n > 0) {
      // A pipe may take part of the line: if 4 of 10 bytes go through, the next write sends the
      // remaining 6.
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      // The deadline is looked at only when the pipe is full. A zero deadline therefore still gets
      // a first write, then gives up without polling.
      if (left.count() <= 0) {
        result = WriteResult::timed_out;
        break;
      }
      // The poll's result does not matter: the next write tells whether there is room, the pipe
      // closed or time ran out.
      pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, static_cast<int>(left.count()));
      continue;
    }
    result = WriteResult::closed;
    break;
  }

  if (!was_pending) {
    const timespec zero{};
    // The pending SIGPIPE has to be taken before the old mask returns, or it would be delivered at
    // that moment. The zero timeout makes this a check without waiting.
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return result;
}

bool regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Asks, without waiting, whether the watcher in the slot ended (or closed its output, so it can
// never answer again). An ended one is reaped, after whatever it left in its group (its pid, and
// so the group, stays reserved until then) is killed.
bool watcher_ended(const core::ChildSlot& slot, base::Child& child) {
  // After reaping, the pid may belong to another process, so nothing may be signalled.
  if (child.reaped()) return true;
  if (!output_ended(&slot, child.pid())) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    // With WNOHANG, a child that is still running leaves si_pid at the zero set above.
    if (info.si_pid != child.pid()) return false;
  }
  child.kill(SIGKILL);
  child.wait();
  return true;
}

std::string status_text(const base::ExitStatus& s) {
  if (s.signal != 0) return "signal " + std::to_string(s.signal);
  return "code " + std::to_string(s.code);
}

// Whole seconds print without a decimal: 90000 ms gives "90" and 1500 ms gives "1.5".
std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(ms.count()) / 1000.0);
  return buf;
}

void file_start_failure(const fs::path& data_dir, const LiveServices& services, const std::string& code) {
  if (services.submit_report)
    services.submit_report(data_dir, clips::Incident{code, "live.state", std::nullopt, live_log_tail(data_dir)});
}

}  // namespace

LiveContext default_live_context() {
  LiveContext context;
  context.services = clips::account_job_services(account::ReportEnv::current(), [](const json& message) {
    shell::emit("live:message", message);
  });
  return context;
}

base::Env live_env(base::Env env, const clips::PipelineEnvInput& in) {
  env.set("DESKTOP_DATA_DIR", in.paths->data_dir.string());
  env.set("LIVE_NODE_BIN", in.paths->node);
  env.set("LIVE_PIPELINE", in.paths->pipeline.string());
  env.set("ZENTORIA_H264_ENCODER", "platform");
  env.set("ZENTORIA_SESSION_TOKEN", std::string(base::trim(in.session_token)));
  env.set("ZENTORIA_DEVICE_ID", in.device_id);
  env.set("ZENTORIA_AI", in.online ? "1" : "0");
  clips::set_gateway_env(env, in.gateway_base);
  // Inherited Node options would otherwise change how the watcher's own node runs.
  env.remove("NODE_OPTIONS");
  // Without a configured path, an inherited YT_DLP_PATH stays as it is.
  if (in.paths->yt_dlp) env.set("YT_DLP_PATH", in.paths->yt_dlp->string());
  clips::set_model_env(env, *in.paths, in.hardware_threads);
  return env;
}

fs::path live_script(const core::AppPaths& paths) { return fs::path(paths.pipeline).replace_filename("live.mjs"); }

// Returns a child only after its reader has reported ready. Every failure after the spawn kills
// and reaps the process first, so the caller never has to clean up, then writes a log line and
// answers a short code.
std::expected<base::Child, std::string> spawn_live(base::SpawnOptions options, base::UniqueFd log,
                                                   std::shared_ptr<LiveShared> shared,
                                                   std::chrono::milliseconds ready_wait) {
  options.in = base::Stdio::pipe;
  options.out = base::Stdio::pipe;
  options.err = base::Stdio::null;
  // The descriptor is lent to the child; this side keeps the log open to write the outcome.
  if (log) options.err_fd = log.get();
  // Its own group: stopping it reaches every ffmpeg or yt-dlp it started.
  options.new_group = true;

  auto fail = [&](std::string code, const std::string& line) -> std::expected<base::Child, std::string> {
    live_log_line(log, line);
    return std::unexpected(std::move(code));
  };
  auto child = base::Child::spawn(options);
  if (!child) return fail("live_spawn", "échec live_spawn : " + child.error());
  if (!child->stdin_fd() || !child->stdout_fd()) {
    child->stdin_fd().reset();
    child->stdout_fd().reset();
    child->kill(SIGKILL);
    child->wait();
    return fail("live_spawn", "échec live_spawn : entrée ou sortie absente");
  }

  std::promise<bool> ready;
  std::future<bool> ready_seen = ready.get_future();
  try {
    // The thread owns the promise, the shared state and the output pipe, because it is detached
    // and outlives this call.
    std::thread([ready = std::move(ready), shared = std::move(shared), out = std::move(child->stdout_fd())]() mutable {
      base::run_caught("lecture du live", [&] { live_reader(std::move(ready), std::move(shared), std::move(out)); });
    }).detach();
  } catch (const std::system_error& e) {
    child->kill(SIGKILL);
    child->wait();
    return fail("live_spawn", std::string("échec live_spawn : ") + e.what());
  }

  // Nothing was reported in time. Killing the group also closes its end of the pipe, which gives
  // the detached reader an end of file.
  if (ready_seen.wait_for(ready_wait) != std::future_status::ready) {
    child->kill(SIGKILL);
    child->wait();
    return fail("live_slow", "échec live_slow : pas prêt après " + seconds_text(ready_wait) + " s");
  }
  bool ok = false;
  try {
    // get() throws when the reader dropped its promise without setting it; ok then stays false,
    // the same as a reported failure.
    ok = ready_seen.get();
  } catch (const std::future_error&) {
  }
  if (ok) {
    live_log_line(log, "prêt");
    return std::move(*child);
  }
  // The watcher may have closed its output and still be running, so the kill keeps wait() from
  // blocking. One that already exited keeps its own status for the message.
  child->kill(SIGKILL);
  const base::ExitStatus status = child->wait();
  return fail("live_exited",
              "échec live_exited : arrêté avant d'être prêt (" + status_text(status) + "), voir les lignes ci-dessus");
}

// The start lock is held to the end, so two starts cannot both find the slot empty and spawn two
// watchers. The slot's own mutex is taken briefly before and after the long wait, which leaves it
// free meanwhile.
core::Result live_start(core::AppState& state, const LiveContext& context) {
  const core::AppPaths paths = core::clone_app_paths(state.paths);
  const bool online = state.online.load();
  const core::SharedSlot slot = state.live;
  const LiveServices& services = context.services;
  const fs::path data_dir = paths.data_dir;
  auto fail = [&](std::string code) -> core::Result {
    file_start_failure(data_dir, services, code);
    return std::unexpected(std::move(code));
  };

  // Locking is deferred into the try block, where a failure to lock becomes an answer.
  std::unique_lock start(g_start_lock, std::defer_lock);
  try {
    start.lock();
    std::lock_guard lock(slot->mutex);
    if (slot->child) {
      if (!watcher_ended(*slot, *slot->child)) return json(nullptr);
      slot->child.reset();
    }
  } catch (const std::system_error&) {
    return fail("état verrouillé");
  }

  const std::string device = services.device_id ? services.device_id() : std::string();
  const auto token = services.read_session_token ? services.read_session_token() : std::nullopt;
  // Returned directly and not through fail: a missing session files no incident.
  if (!token) return std::unexpected("session_required");

  base::UniqueFd log = open_live_log(data_dir);
  const fs::path script = live_script(paths);
  live_log_line(log, "démarrage " + std::string(core::kVersion) + " : node=" + paths.node + " script=" + script.string());
  // Node itself would start without the script and then exit, which would show as "live_exited";
  // checking first gives the precise code.
  if (!regular_file(script)) {
    live_log_line(log, "échec live_missing : script absent");
    log.reset();
    return fail("live_missing");
  }

  base::SpawnOptions options;
  options.program = paths.node;
  options.args = {script.string()};
  clips::PipelineEnvInput env_in;
  env_in.paths = &paths;
  env_in.session_token = *token;
  env_in.device_id = device;
  env_in.online = online;
  env_in.gateway_base = services.gateway_url ? services.gateway_url() : std::string();
  options.env = live_env(services.environment ? services.environment() : base::Env::current(), env_in);

  auto shared = std::make_shared<LiveShared>();
  shared->data_dir = data_dir;
  shared->services = services;
  shared->clock = context.clock;
  auto child = spawn_live(std::move(options), std::move(log), shared, context.ready_wait);
  if (!child) return fail(child.error());
  // Recorded before the child enters the slot, so whoever finds it there can also find its
  // reader's state.
  remember_run(slot.get(), child->pid(), shared);

  // Non-blocking mode is what lets write_line keep its deadline; a blocking write to a full pipe
  // could hang while holding the slot's mutex.
  const int in = child->stdin_fd().get();
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
  try {
    // Locking comes before the move, so if it throws, the handler below still owns the process.
    std::lock_guard lock(slot->mutex);
    slot->child = std::move(*child);
  } catch (const std::system_error&) {
    // Nobody could ever stop it: do it now.
    child->kill(SIGKILL);
    child->wait();
    return fail("état verrouillé");
  }
  return json(nullptr);
}

// The slot stays locked during the write, so lines from concurrent commands cannot mix. A stop may
// therefore wait until the send's deadline.
core::Result live_send(const core::SharedSlot& slot, const json& command, std::chrono::milliseconds deadline) {
  if (!command.is_object()) return std::unexpected("bad_command");
  std::unique_lock lock(slot->mutex, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {
    return std::unexpected("état verrouillé");
  }
  if (!slot->child || !slot->child->stdin_fd()) return std::unexpected("not_running");
  if (output_ended(slot.get(), slot->child->pid())) {
    slot->child->kill(SIGKILL);
    return std::unexpected("not_running");
  }
  // dump escapes line breaks inside strings, so a command stays on one line.
  std::string line = command.dump(-1, ' ', false, json::error_handler_t::replace);
  // The newline is not counted: 65536 bytes pass and 65537 are refused, before anything reaches
  // the watcher.
  if (line.size() > kLiveCommandMaxBytes) return std::unexpected("bad_command");
  line += '\n';
  if (write_line(slot->child->stdin_fd().get(), line, deadline) != WriteResult::ok) {
    // A watcher that no longer reads, or whose input now holds half a line, cannot take commands:
    // it is stopped, and the next start replaces it.
    slot->child->kill(SIGKILL);
    return std::unexpected("not_running");
  }
  return json(nullptr);
}

void submit_live_report(const fs::path& data_dir, const LiveServices& services, const std::string& code,
                        const std::optional<std::string>& detail, const std::optional<std::string>& step) {
  std::string kept;
  for (char c : code) {
    // The cap counts kept characters, not those read: "a b/c!" becomes "abc" and uses three of the
    // sixty.
    if (kept.size() == kReportCodeMax) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')
      kept += c;
  }
  if (kept.empty()) kept = "failed";
  std::optional<std::string> message;
  if (detail) {
    std::string first(base::first_chars(*detail, kReportDetailMax));
    if (!first.empty()) message = std::move(first);
  }
  // Any step other than "live.publish", a missing one included, is filed as "live.add".
  if (services.submit_report)
    services.submit_report(data_dir, clips::Incident{kept, step == "live.publish" ? "live.publish" : "live.add",
                                                     message, live_log_tail(data_dir)});
}

void stop_live(const core::SharedSlot& slot) {
  if (!slot) return;
  std::unique_lock lock(slot->mutex, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {
    return;
  }
  if (!slot->child) return;
  // Moved out while the lock is held, and the lock lasts until the process is reaped. A start that
  // follows finds an empty slot and no old watcher.
  base::Child child = std::move(*slot->child);
  slot->child.reset();
  if (child.stdin_fd()) {
    constexpr std::string_view kStop = "{\"cmd\":\"stop\"}\n";
    (void)write_line(child.stdin_fd().get(), kStop, std::chrono::milliseconds(0));
    // Closing the input also gives the watcher an end of file, even when the full pipe refused the
    // stop line.
    child.stdin_fd().reset();
  }
  // At once, without waiting for the watcher to act on the line.
  child.kill(SIGKILL);
  child.wait();
}

}  // namespace zentoria::live

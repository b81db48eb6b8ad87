#include "editor/preview_render.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "base/json_file.h"
#include "base/text.h"
#include "clips/child_env.h"
#include "editor/edit_state.h"

namespace zentoria::editor {

namespace fs = std::filesystem;
using nlohmann::json;

std::string exit_status_text(const base::ExitStatus& status) {
  if (status.signal == 0) return "exit status: " + std::to_string(status.code);
  std::string text = "signal: " + std::to_string(status.signal);
  if (const char* abbrev = ::sigabbrev_np(status.signal)) text += std::string(" (SIG") + abbrev + ")";
  if (status.core_dumped) text += " (core dumped)";
  return text;
}

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

base::Env preview_env(base::Env env, const core::AppPaths& paths, std::string_view session_token,
                      const std::string& device_id, const std::string& gateway_base) {
  env.set("DESKTOP_DATA_DIR", paths.data_dir.string());
  env.set("ZENTORIA_SESSION_TOKEN", std::string(base::trim(session_token)));
  env.set("ZENTORIA_DEVICE_ID", device_id);
  // The preview never asks the service for paid work, whatever the session's state.
  env.set("ZENTORIA_AI", "0");
  clips::set_gateway_env(env, gateway_base);
  env.remove("NODE_OPTIONS");
  clips::set_model_env(env, paths);
  return env;
}

namespace {

// The clips with a run under way (they share the edit file's name) and the groups of those runs.
// A group stays listed until its leader is reaped, so its number cannot be reused meanwhile.
struct Runs {
  std::mutex mutex;
  std::set<std::string> clips;
  std::set<pid_t> groups;
};

Runs& runs() {
  static Runs r;
  return r;
}

// Holds a clip's place for the length of one run.
class ClipRun {
 public:
  explicit ClipRun(std::string key) : m_key(std::move(key)) {
    std::lock_guard lock(runs().mutex);
    m_held = runs().clips.insert(m_key).second;
  }
  ~ClipRun() {
    if (!m_held) return;
    std::lock_guard lock(runs().mutex);
    runs().clips.erase(m_key);
  }
  ClipRun(const ClipRun&) = delete;
  ClipRun& operator=(const ClipRun&) = delete;
  bool held() const { return m_held; }

 private:
  std::string m_key;
  bool m_held = false;
};

// True once the child has ended; it stays a zombie, so its group number is not reused yet.
bool ended_unreaped(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid == pid;
}

// Waits for the child's end or the deadline without reaping it, then kills what is left of its
// group (all of it at the deadline) and reaps it. Answers whether the deadline came first.
bool wait_then_end_group(base::Child& child, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  bool timed_out = false;
  while (!ended_unreaped(child.pid())) {
    if (std::chrono::steady_clock::now() >= until) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  {
    std::lock_guard lock(runs().mutex);
    ::kill(-child.pid(), SIGKILL);
    runs().groups.erase(child.pid());
  }
  return timed_out;
}

}  // namespace

void stop_previews() {
  std::lock_guard lock(runs().mutex);
  for (pid_t group : runs().groups) ::kill(-group, SIGKILL);
}

core::Result clip_preview_make(const core::AppPaths& paths, std::string_view project_id, std::uint64_t index,
                               const clips::JobServices& services, std::chrono::milliseconds deadline) {
  if (!valid_clip_ref(project_id, index)) return std::unexpected("edit_invalid");

  const std::string device = services.device_id ? services.device_id() : std::string();
  const auto token = services.read_session_token ? services.read_session_token() : std::nullopt;
  if (!token || base::trim(*token).empty()) return std::unexpected("session_required");

  // Two runs of one clip would share the edit file: the first to end would delete the other's.
  ClipRun place(std::string(project_id) + "/" + std::to_string(index));
  if (!place.held()) return std::unexpected("preview_busy");

  char name[32];
  std::snprintf(name, sizeof name, "preview-%02u.json", static_cast<unsigned>(index));
  const fs::path edit_file = media_dir(paths.data_dir, project_id) / name;
  // Replaces whatever stands there (a link included) without writing through it.
  if (!base::write_file_atomic(edit_file, "{}")) return std::unexpected("edit_invalid");

  base::SpawnOptions options;
  options.program = paths.node;
  std::error_code ec;
  const fs::path script = fs::absolute(paths.pipeline, ec);
  options.args = {ec ? paths.pipeline.string() : script.string(),
                  "--project",
                  std::string(project_id),
                  "--edit",
                  std::to_string(index),
                  "--preview-only",
                  "--edit-file",
                  edit_file.string()};
  options.env = preview_env(services.environment ? services.environment() : base::Env::current(), paths, *token,
                            device, services.gateway_url ? services.gateway_url() : std::string());
  options.in = base::Stdio::null;
  options.out = base::Stdio::null;
  options.err = base::Stdio::null;
  // Its own group: a kill at the deadline or at the program's end reaches what it started.
  options.new_group = true;

  int os_error = 0;
  auto child = base::Child::spawn(options, &os_error);
  std::optional<base::ExitStatus> status;
  bool timed_out = false;
  if (child) {
    {
      std::lock_guard lock(runs().mutex);
      runs().groups.insert(child->pid());
    }
    timed_out = wait_then_end_group(*child, deadline);
    status = child->wait();
  }
  fs::remove(edit_file, ec);

  if (!child) return std::unexpected(os_error ? os_error_text(os_error) : child.error());
  if (timed_out) return std::unexpected("preview_timeout");
  if (status->success()) return nullptr;
  return std::unexpected("preview_failed (" + exit_status_text(*status) + ")");
}

}  // namespace zentoria::editor

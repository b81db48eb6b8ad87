/*
 * Launches the Node pipeline as a child process for one job and can kill it again. A start passes
 * its checks, spawns the child, then puts it in the shared slot with a cancel flag of its own; a
 * filled slot is what makes a second start answer "busy". Two reader threads then take over the
 * pipes, and the stdout reader empties the slot, reaps the child and settles the job. Starting,
 * cancelling and ending meet only at the slot's mutex, so the child and its flag must change under
 * it.
 */
#include "clips/job.h"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/child.h"
#include "base/ids.h"
#include "base/json_file.h"
#include "base/worker_pool.h"
#include "clips/child_env.h"
#include "clips/job_readers.h"
#include "clips/job_request.h"
#include "clips/library.h"
#include "clips/link_cancel.h"
#include "clips/pipeline_args.h"

namespace zentoria::clips {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Milliseconds since the epoch, such as "local-1700000000000"; a clock set before 1970 gives
// "local-0" rather than a negative number.
std::string generated_project_id() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return "local-" + std::to_string(ms > 0 ? ms : 0);
}

// Clip 7 gives "edit-07.json". The caller has already limited the number to 1 to 99, so it is
// always two digits.
std::string edit_file_name(std::uint32_t clip) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "edit-%02u.json", clip);
  return buf;
}

// Writes the edit file of edit mode; false refuses the request with "edit_invalid".
std::optional<fs::path> write_edit_file(const fs::path& data_dir, const JobRequest& q) {
  // `edit_clip` is dereferenced unchecked: call this only when it is set.
  if (*q.edit_clip < 1 || *q.edit_clip > 99 || !q.edit || !q.edit->is_object() || !q.project_id ||
      !base::valid_project_id(*q.project_id))
    return std::nullopt;
  // With the default handler, invalid UTF-8 in a string would make dump throw; here it becomes
  // U+FFFD. The limit below counts the bytes of this final text, so 524288 still passes.
  const std::string text = q.edit->dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kEditMaxBytes) return std::nullopt;
  // The media folder is the pipeline's: it is not created here.
  fs::path file = projects_dir(data_dir) / *q.project_id / "media" / edit_file_name(*q.edit_clip);
  if (!base::write_file_atomic(file, text)) return std::nullopt;
  return file;
}

// Follows links, so a dangling link counts as missing; the kind of file is not checked.
bool source_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

core::Result job_start(core::AppState& state, const json& request, const JobServices& services) {
  auto parsed = parse_job_request(request);
  if (!parsed) return std::unexpected(request_arg_error(parsed.error()));
  const JobRequest& q = *parsed;

  const fs::path data_dir = state.paths.data_dir;
  const bool online = state.online.load();
  // For refusals that also file an incident under the step "launch"; the plain `std::unexpected`
  // returns go to the caller alone.
  auto fail = [&](std::string code) -> core::Result {
    if (services.submit_report) services.submit_report(data_dir, Incident{code, "launch"});
    return std::unexpected(std::move(code));
  };

  {
    // An early answer only: the lock is dropped before the spawn, so another start can still fill
    // the slot. The check made when storing the child decides.
    std::lock_guard lock(state.job->mutex);
    if (state.job->child) return std::unexpected("busy");
  }

  const std::string device = services.device_id ? services.device_id() : std::string();
  const auto token = services.read_session_token ? services.read_session_token() : std::nullopt;
  if (!token) return std::unexpected("session_required");

  if (!source_exists(q.source_path)) return fail("source_missing");

  // The identifier names a folder under projects/ in every mode, so it must be a plain name.
  if (q.project_id && !base::valid_project_id(*q.project_id)) return fail("project_invalid");
  const std::string project_id = q.project_id ? *q.project_id : generated_project_id();

  std::optional<fs::path> edit_file;
  if (q.edit_clip) {
    edit_file = write_edit_file(data_dir, q);
    if (!edit_file) return std::unexpected("edit_invalid");
  } else if (q.edit) {
    // Edit data without a clip number has no file to go to.
    return std::unexpected("edit_invalid");
  }

  auto args = pipeline_args(q, project_id, edit_file);
  if (!args) return fail(args.error());

  base::SpawnOptions options;
  options.program = state.paths.node;
  std::error_code ec;
  fs::path script = fs::absolute(state.paths.pipeline, ec);
  options.args.push_back(ec ? state.paths.pipeline.string() : script.string());
  options.args.insert(options.args.end(), args->begin(), args->end());
  PipelineEnvInput env_in;
  env_in.paths = &state.paths;
  env_in.session_token = *token;
  env_in.device_id = device;
  env_in.online = online;
  env_in.gateway_base = services.gateway_url ? services.gateway_url() : std::string();
  options.env = pipeline_env(services.environment ? services.environment() : base::Env::current(), env_in);
  options.in = base::Stdio::null;
  options.out = base::Stdio::pipe;
  options.err = base::Stdio::pipe;
  // Its own group, so a cancel reaches whatever the pipeline started.
  options.new_group = true;

  auto child = base::Child::spawn(options);
  if (!child) return fail("install_broken");
  // The pipe ends are taken out before the child moves into the slot, because the readers own them
  // from here on.
  base::UniqueFd out = std::move(child->stdout_fd());
  base::UniqueFd err = std::move(child->stderr_fd());
  auto cancelled = std::make_shared<std::atomic<bool>>(false);

  {
    // Locking is deferred into the try block: the child already runs, and an exception escaping
    // here would leave it with no owner.
    std::unique_lock lock(state.job->mutex, std::defer_lock);
    bool stored = false;
    try {
      lock.lock();
      if (!state.job->child) {
        state.job->child = std::move(*child);
        state.job->cancelled = cancelled;
        stored = true;
      }
    } catch (const std::system_error&) {
    }
    if (lock.owns_lock()) lock.unlock();
    if (!stored) {
      // Nobody could ever cancel or reap it: stop it now.
      child->kill(SIGKILL);
      child->wait();
      return fail("état du job verrouillé");
    }
  }

  auto ring = std::make_shared<StderrRing>();
  auto watch = std::make_shared<PipelineWatch>(state.job, std::chrono::milliseconds(ORPHAN_GRACE_MS.load()));
  try {
    ReaderThread stderr_reader(std::thread([err = std::move(err), ring, emit = services.emit, watch]() mutable {
      base::run_caught("lecture des erreurs du job",
                       [&] { job_stderr_reader(std::move(err), std::move(ring), std::move(emit), std::move(watch)); });
    }));
    // A cancel may have arrived since the slot was filled; clearing the global loses nothing, as
    // the job end reads `cancelled`.
    JOB_CANCELLED = false;
    StdoutReaderInput input{data_dir,  project_id, std::move(out),           ring,
                            services,  state.job,  std::move(stderr_reader), watch,
                            cancelled};
    std::thread([input = std::move(input)]() mutable {
      base::run_caught("lecture du job", [&] { job_stdout_reader(std::move(input)); });
    }).detach();
  } catch (const std::system_error&) {
    // Without its readers the job could never end: stop and reap it here.
    watch->release();
    // Taken out under the lock but waited for outside it, so a cancel is not held up. The reset
    // matters: a moved-from optional still counts as filled, and every later start would answer
    // "busy".
    std::optional<base::Child> orphan;
    {
      std::lock_guard lock(state.job->mutex);
      orphan = std::move(state.job->child);
      state.job->child.reset();
    }
    if (orphan) {
      orphan->kill(SIGKILL);
      orphan->wait();
    }
    return fail("install_broken");
  }
  return json{{"projectId", project_id}};
}

// The flags are set before the kill because the readers may see the output end at once. With its
// flag unset, a killed run could be reported as "pipeline_crash". Holding the lock keeps the job
// end from taking the child in between.
void cancel_job(const core::SharedSlot& slot) {
  if (!slot) return;
  std::lock_guard lock(slot->mutex);
  if (!slot->child) return;
  JOB_CANCELLED = true;
  if (slot->cancelled) *slot->cancelled = true;
  slot->child->kill(SIGKILL);
}

json job_cancel(core::AppState& state) {
  cancel_link_fetch(state.link);
  cancel_job(state.job);
  return true;
}

}  // namespace zentoria::clips

/*
 * Carries out the updater's commands on top of the update service and connects them to the
 * application. A check leaves the found record in `Pending`; a prefetch may store its package
 * ahead of time; an install takes both, verifies or downloads the package, installs it and asks
 * for a restart. Commands can overlap, so the state in `Pending` is reached under its mutexes,
 * which are not held during a download by the install. Where locks nest, the order is
 * prefetch_run, prefetch_mutex, found_mutex, and new code must keep to it.
 */
#include "update/update_commands.h"

#include "account/browser.h"
#include "account/gateway.h"
#include "account/reports.h"
#include "base/env.h"
#include "base/log.h"
#include "base/worker_pool.h"
#include "core/app_state.h"
#include "core/config.h"
#include "shell/application.h"

#include <unistd.h>

#include <sys/stat.h>

#include <memory>
#include <vector>

namespace zentoria::update {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kNothingPending = "aucune mise à jour à installer : relancez la recherche";

// Guards `g_quit`, which is set and run through separate calls.
std::mutex g_quit_mutex;
std::function<void()> g_quit;

// The hook is copied under the lock and called after its release, so a slow hook does not block
// set_quit_hook and may even call it.
void run_quit_hook() {
  std::function<void()> quit;
  {
    std::lock_guard lock(g_quit_mutex);
    quit = g_quit;
  }
  if (quit) quit();
}

// An unknown total is sent as null, not 0: 512 bytes without an announced length give
// {"downloaded": 512, "total": null}.
json progress_json(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  return json{{"downloaded", downloaded}, {"total", total ? json(*total) : json(nullptr)}};
}

// lstat makes a symbolic link count as not regular, even when it points to a regular file.
bool regular_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Files a report and returns the same text as the command's error, so update_install's failure
// paths do both in one statement.
std::expected<void, std::string> install_failed(const UpdateEnv& env, std::string text) {
  account::ReportRecord record;
  record.code = "update_failed";
  record.step = "update." + env.service.kind;
  record.message = text;
  account::submit_report(env.report_dir, std::move(record), env.report_env);
  return std::unexpected(std::move(text));
}

void emit(const UpdateEnv& env, const json& payload) {
  if (env.progress) env.progress(payload);
}

}  // namespace

UpdateEnv UpdateEnv::current() {
  UpdateEnv env;
  base::Env process = base::Env::current();
  env.service.endpoint = core::update_url();
  env.service.pubkey = ZENTORIA_UPDATE_PUBKEY;
  env.service.current = std::string(core::kVersion);
  env.service.kind = package_kind();
  env.service.dir = update_dir(process);
  // An APPIMAGE variable that is set but empty is treated as absent.
  if (auto appimage = process.get("APPIMAGE"); appimage && !appimage->empty()) env.service.appimage = *appimage;
  env.service.runner = run_installer;
  env.report_dir = core::data_dir_or_temp();
  env.report_env = account::ReportEnv::current();
  env.progress = [](const json& payload) { shell::emit("update:progress", payload); };
  // Captures the path by value, because `env` is returned and the callback outlives this function.
  env.restart = [appimage = env.service.appimage] {
    run_quit_hook();
    auto program = relaunch_program(appimage);
    auto started = program ? start_relauncher(static_cast<int>(::getpid()), *program)
                           : std::expected<void, std::string>(std::unexpected("programme introuvable"));
    // Printed rather than returned: the package is already installed, so a failed relaunch must
    // not turn the install into a failure.
    if (!started) base::console_line("mise à jour installée, relance impossible : " + started.error());
  };
  env.open = [](std::string_view url) { return account::open_external(url, "update.download"); };
  env.site_prefix = site_prefix_of(env.service.endpoint);
  env.gateway_base = account::gateway_url();
  return env;
}

void set_quit_hook(std::function<void()> hook) {
  std::lock_guard lock(g_quit_mutex);
  g_quit = std::move(hook);
}

// Errors travel in the "error" field and "available" starts as false, so an early return still
// gives a complete answer. Pending is written only when an update was found.
json update_check(Pending& pending, const UpdateEnv& env) {
  const UpdateService& service = env.service;
  json info = {{"current", service.current}, {"available", false}, {"package", service.kind}};
  if (!service.configured()) {
    info["configured"] = false;
    return info;
  }
  info["configured"] = true;
  auto found = service.check();
  if (!found) {
    info["error"] = found.error();
    return info;
  }
  if (!*found) {
    // Nothing newer exists, so no stored package is worth keeping.
    clean_update_dir(service.dir, std::nullopt);
    return info;
  }
  const UpdateRecord& record = **found;
  info["available"] = true;
  info["version"] = record.version;
  info["notes"] = record.notes ? json(*record.notes) : json(nullptr);
  info["date"] = record.date ? json(*record.date) : json(nullptr);
  info["auto"] = installs_by_itself(service.kind);
  {
    // The address is kept apart from the record because update_install takes the record away;
    // update_download can still use the address afterwards.
    std::lock_guard lock(pending.url_mutex);
    pending.download_url = record.url;
  }
  {
    std::lock_guard lock(pending.found_mutex);
    pending.found_update = record;
  }
  return info;
}

core::Result update_prefetch(Pending& pending, const UpdateEnv& env) {
  // Held to the end, so prefetches run one at a time. A second call waits, then normally finds the
  // package stored by the first and answers without downloading.
  std::lock_guard run(pending.prefetch_run);
  std::optional<UpdateRecord> record;
  // Shared with `Pending`, through which update_install can set it while the download runs. The
  // pointer also identifies this particular prefetch.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard hold(pending.prefetch_mutex);
    // Read here, under the lock the install takes: an install that took the update first leaves
    // nothing to fetch, one that comes later finds this prefetch to cancel.
    {
      std::lock_guard lock(pending.found_mutex);
      record = pending.found_update;
    }
    if (!record) return json{{"ready", false}};
    // The record alone is not enough: the file may have been removed since, in which case it is
    // fetched again.
    if (pending.prefetched && pending.prefetched->version == record->version && regular_file(pending.prefetched->file))
      return json{{"ready", true}, {"version", record->version}};
    // Forgotten before the clean-up, which may delete the file it names.
    pending.prefetched.reset();
    clean_update_dir(env.service.dir, record->version);
    // Published under the same hold of prefetch_mutex that read the record, so an install cannot
    // slip in between and miss it.
    pending.prefetch_cancel = cancel;
  }

  auto stored = download_package(
      env.service, *record,
      [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
        json payload = progress_json(downloaded, total);
        payload["background"] = true;
        emit(env, payload);
      },
      [&] { return !cancel->load(); });
  // Locked again only now: holding it through the download would make update_install wait for the
  // transfer it wants to cancel.
  std::lock_guard hold(pending.prefetch_mutex);
  // Clears only its own flag, recognised by pointer.
  if (pending.prefetch_cancel == cancel) pending.prefetch_cancel.reset();
  // The install sets the flag under this same mutex, so the answer cannot change before the
  // package is recorded below.
  if (stored && cancel->load()) {
    // The install took over meanwhile with its own copy; the file is left to its clean-up.
    return std::unexpected(std::string("téléchargement en avance impossible : installation en cours"));
  }
  if (!stored) {
    const DownloadError& e = stored.error();
    if (e.storage) return std::unexpected("paquet non rangé (" + e.path.string() + ") : " + e.message);
    return std::unexpected("téléchargement en avance impossible : " + e.message);
  }
  pending.prefetched = Prefetched{record->version, *stored};
  return json{{"ready", true}, {"version", record->version}};
}

std::expected<void, std::string> update_install(Pending& pending, const UpdateEnv& env) {
  std::optional<UpdateRecord> record;
  {
    std::lock_guard lock(pending.found_mutex);
    // Swapping with an empty optional takes the record, so of two installs at once only one gets
    // it. It is not put back on failure: another attempt needs a new check.
    record.swap(pending.found_update);
  }
  if (!record) return install_failed(env, std::string(kNothingPending));
  std::optional<Prefetched> prefetched;
  {
    std::lock_guard lock(pending.prefetch_mutex);
    prefetched.swap(pending.prefetched);
    // A prefetch still downloading is stopped rather than waited for: its host may be stalled.
    if (pending.prefetch_cancel) pending.prefetch_cancel->store(true);
  }
  auto failed = [&](const std::string& why) {
    return install_failed(env, "mise à jour impossible (" + env.service.kind + ") : " + why);
  };

  // The version is compared first, which spares reading a whole package that could not serve
  // anyway.
  std::optional<fs::path> file;
  // A stored package that no longer reads back or verifies is replaced by a fresh download.
  if (prefetched && prefetched->version == record->version && verify_package(env.service, *record, prefetched->file))
    file = prefetched->file;
  if (!file) {
    auto fresh = download_package(env.service, *record, [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
      emit(env, progress_json(downloaded, total));
    });
    if (!fresh) return failed(fresh.error().message);
    file = *fresh;
  }
  emit(env, json{{"stage", "installing"}});
  if (auto installed = install_package(env.service, *file); !installed) return failed(installed.error());
  // Done once the installer has finished with the file and before the restart, which may end the
  // process.
  clean_update_dir(env.service.dir, std::nullopt);
  if (env.restart) env.restart();
  return {};
}

std::expected<void, std::string> update_download(Pending& pending, const UpdateEnv& env) {
  std::optional<std::string> stored;
  {
    // Only the copy is made under the lock; opening may block. Without an earlier check `stored`
    // is empty and the site's page is opened.
    std::lock_guard lock(pending.url_mutex);
    stored = pending.download_url;
  }
  if (!env.open) return std::unexpected("ouverture impossible");
  return env.open(download_page(stored, env.site_prefix, env.gateway_base));
}

// Bodies take a fresh UpdateEnv on each call, while what must survive between commands lives in
// pending().
void add_update_commands(core::CommandBodies& bodies) {
  bodies["update_check"] =
      core::ValueBody([](const core::Args&) -> core::Result { return update_check(pending(), UpdateEnv::current()); });

  bodies["update_prefetch"] =
      core::ValueBody([](const core::Args&) -> core::Result { return update_prefetch(pending(), UpdateEnv::current()); });

  // A successful install never answers: the application is on its way out.
  bodies["update_install"] = core::ReplyBody([](const core::Args&, shell::ResponderPtr responder) {
    base::run_blocking([responder = std::move(responder)] {
      // Never destroyed: a responder dropped at exit would answer the page with a failure.
      static std::mutex held_mutex;
      // Allocated and never deleted, so the responders it holds are not destroyed during exit. The
      // mutex is needed because installs may finish on different workers.
      static auto* held = new std::vector<shell::ResponderPtr>();
      auto installed = update_install(pending(), UpdateEnv::current());
      if (!installed) {
        responder->reject(installed.error());
        return;
      }
      std::lock_guard lock(held_mutex);
      held->push_back(responder);
    });
  });

  // The launchers may take seconds: the opening answers from a worker.
  bodies["update_download"] = core::ReplyBody([](const core::Args&, shell::ResponderPtr responder) {
    base::run_blocking([responder = std::move(responder)] {
      auto opened = update_download(pending(), UpdateEnv::current());
      if (opened) {
        responder->resolve(nullptr);
      } else {
        responder->reject(opened.error());
      }
    });
  });
}

}  // namespace zentoria::update

/*
 * Connects named commands to the functions that do the clip work. The bodies registered here fetch
 * core::state() when they run, not when they are registered, so they cope with a state that is not
 * there yet or is gone. They then unpack the arguments, call the matching function and pass its
 * value or error text back. The job and quote commands also take the current services from
 * job_services(), which can be replaced between calls.
 */
#include "clips/clip_commands.h"

#include <mutex>

#include "account/session_files.h"
#include "shell/application.h"
#include <optional>

#include "core/app_state.h"
#include "clips/file_preview.h"
#include "clips/job.h"
#include "clips/library.h"
#include "clips/link_fetch.h"
#include "clips/link_info.h"
#include "clips/pickers.h"
#include "clips/quote_find.h"

namespace zentoria::clips {

using core::Args;
using core::Result;
using nlohmann::json;

namespace {

// Guards g_services, which stays empty until services are set or first asked for.
std::mutex g_services_mutex;
std::optional<JobServices> g_services;

Result no_state() { return std::unexpected("état indisponible"); }

// A command has to answer with a value, so a success that carries none becomes JSON true; error
// text passes through unchanged.
Result done(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return json(true);
}

}  // namespace

// Affects later calls of job_services() only; a caller that already has its copy keeps it.
void set_job_services(JobServices services) {
  std::lock_guard lock(g_services_mutex);
  g_services = std::move(services);
}

JobServices job_services() {
  std::lock_guard lock(g_services_mutex);
  // The defaults are built under the lock, so two first callers cannot both build them. For the
  // same reason default_job_services() must not call back into job_services() or
  // set_job_services(), which would wait on this mutex forever.
  if (!g_services) g_services = default_job_services();
  return *g_services;
}

void add_clip_commands(core::CommandBodies& bodies) {
  bodies["job_start"] = core::ValueBody([](const Args& args) -> Result {
    auto state = core::state();
    if (!state) return no_state();
    return job_start(*state, args.value("request"), job_services());
  });
  bodies["job_cancel"] = core::ValueBody([](const Args&) -> Result {
    auto state = core::state();
    // Without a state there is no job to cancel, so this answers success where job_start gives an
    // error.
    if (!state) return json(true);
    return job_cancel(*state);
  });
  // Answers through the responder instead of a return value, so each path has to resolve it. A
  // missing state gives an empty list, not an error.
  bodies["library_list"] = core::ReplyBody([](const Args&, shell::ResponderPtr responder) {
    auto state = core::state();
    if (!state) return responder->resolve(json::array());
    responder->resolve_shared(library_list_shared(state->paths.data_dir));
  });
  bodies["library_remove"] = core::ValueBody([](const Args& args) -> Result {
    auto state = core::state();
    if (!state) return no_state();
    return done(remove_library_project(state->paths.data_dir, args.text("id")));
  });
  bodies["library_remove_clip"] = core::ValueBody([](const Args& args) -> Result {
    auto state = core::state();
    if (!state) return no_state();
    return done(library_remove_clip(state->paths.data_dir, args.text("id"), args.index("index")));
  });
  bodies["library_keep_clip"] = core::ValueBody([](const Args& args) -> Result {
    auto state = core::state();
    if (!state) return no_state();
    return done(library_keep_clip(state->paths.data_dir, args.text("id"), args.index("index")));
  });
  bodies["projects_path"] = core::ValueBody([](const Args&) -> Result {
    auto state = core::state();
    if (!state) return no_state();
    return json(projects_path(state->paths.data_dir));
  });
  bodies["file_preview"] = core::ValueBody([](const Args& args) -> Result {
    auto state = core::state();
    if (!state) return no_state();
    return file_preview(core::clone_app_paths(state->paths), args.text("path"));
  });
  bodies["quote_find"] = core::ValueBody([](const Args& args) -> Result {
    auto state = core::state();
    if (!state) return no_state();
    return quote_find(core::clone_app_paths(state->paths), args.text("projectId"), args.text("query"), job_services());
  });
  // Uses state->link and the "link:progress" event, while video_download uses state->download and
  // "download:progress", so the progress of one is not reported as the other's. No destination is
  // passed here.
  bodies["link_fetch"] = core::ValueBody([](const Args& args) -> Result {
    auto state = core::state();
    if (!state) return no_state();
    return fetch_link(core::clone_app_paths(state->paths), state->link, args.text("url"),
                      [](std::uint64_t d, std::uint64_t t) {
                        shell::emit("link:progress", json{{"downloaded", d}, {"total", t}});
                      },
                      std::nullopt);
  });
  bodies["video_download"] = core::ValueBody([](const Args& args) -> Result {
    // Tested before the state, so a caller without the right gets "not_admin" even when there is
    // no state.
    if (!account::ADMIN) return std::unexpected("not_admin");
    auto state = core::state();
    if (!state) return no_state();
    const auto folder = downloads_dir();
    std::error_code ec;
    // The error_code form does not throw: an existing folder is no error, and a failure does not
    // end the command here.
    std::filesystem::create_directories(folder, ec);
    // The naming function holds its own copy of `folder`, so it stays valid if it is kept after
    // this body returns.
    LinkDestination dest{folder, [folder](const std::string& name) { return unique_file_name(folder, name); }};
    return fetch_link(core::clone_app_paths(state->paths), state->download, args.text("url"),
                      [](std::uint64_t d, std::uint64_t t) {
                        shell::emit("download:progress", json{{"downloaded", d}, {"total", t}});
                      },
                      dest);
  });
  bodies["link_info"] = core::ValueBody([](const Args& args) -> Result {
    auto state = core::state();
    if (!state) return no_state();
    return read_link_info(core::clone_app_paths(state->paths), args.text("url"));
  });
  add_picker_commands(bodies);
}

}  // namespace zentoria::clips

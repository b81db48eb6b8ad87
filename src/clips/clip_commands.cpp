#include "clips/clip_commands.h"

#include <mutex>
#include <optional>

#include "app/app_state.h"
#include "clips/job.h"
#include "clips/library.h"
#include "clips/quote_find.h"

namespace zentoria::clips {

using app::Args;
using app::Result;
using nlohmann::json;

namespace {

std::mutex g_services_mutex;
std::optional<JobServices> g_services;

Result no_state() { return std::unexpected("état indisponible"); }

Result done(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return json(true);
}

}  // namespace

void set_job_services(JobServices services) {
  std::lock_guard lock(g_services_mutex);
  g_services = std::move(services);
}

JobServices job_services() {
  std::lock_guard lock(g_services_mutex);
  if (!g_services) g_services = default_job_services();
  return *g_services;
}

void add_clip_commands(app::CommandBodies& bodies) {
  bodies["job_start"] = app::ValueBody([](const Args& args) -> Result {
    auto state = app::state();
    if (!state) return no_state();
    return job_start(*state, args.value("request"), job_services());
  });
  bodies["job_cancel"] = app::ValueBody([](const Args&) -> Result {
    auto state = app::state();
    if (!state) return json(true);
    return job_cancel(*state);
  });
  bodies["library_list"] = app::ValueBody([](const Args&) -> Result {
    auto state = app::state();
    if (!state) return json::array();
    return library_list(state->paths.data_dir);
  });
  bodies["library_remove"] = app::ValueBody([](const Args& args) -> Result {
    auto state = app::state();
    if (!state) return no_state();
    return done(remove_library_project(state->paths.data_dir, args.text("id")));
  });
  bodies["library_remove_clip"] = app::ValueBody([](const Args& args) -> Result {
    auto state = app::state();
    if (!state) return no_state();
    return done(library_remove_clip(state->paths.data_dir, args.text("id"), args.index("index")));
  });
  bodies["library_keep_clip"] = app::ValueBody([](const Args& args) -> Result {
    auto state = app::state();
    if (!state) return no_state();
    return done(library_keep_clip(state->paths.data_dir, args.text("id"), args.index("index")));
  });
  bodies["projects_path"] = app::ValueBody([](const Args&) -> Result {
    auto state = app::state();
    if (!state) return no_state();
    return json(projects_path(state->paths.data_dir));
  });
  bodies["quote_find"] = app::ValueBody([](const Args& args) -> Result {
    auto state = app::state();
    if (!state) return no_state();
    return quote_find(app::clone_app_paths(state->paths), args.text("projectId"), args.text("query"), job_services());
  });
}

}  // namespace zentoria::clips

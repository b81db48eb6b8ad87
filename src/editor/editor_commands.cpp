/*
 * Registers the clip editor's three commands by name, each with a small body that unpacks the
 * arguments and calls the function doing the work. The bodies look up the application state when
 * they run, not at registration, and answer "edit_unavailable" while there is none.
 */
#include "editor/editor_commands.h"

#include "clips/clip_commands.h"
#include "core/app_state.h"
#include "editor/edit_state.h"
#include "editor/preview_render.h"

namespace zentoria::editor {

using core::Args;
using core::Result;

namespace {

Result no_state() { return std::unexpected("edit_unavailable"); }

}  // namespace

void add_editor_commands(core::CommandBodies& bodies) {
  bodies["clip_edit_state"] = core::ValueBody([](const Args& args) -> Result {
    auto state = core::state();
    if (!state) return no_state();
    return clip_edit_state(state->paths.data_dir, args.text("projectId"), args.index("clipIndex"));
  });
  bodies["clip_draft_save"] = core::ValueBody([](const Args& args) -> Result {
    auto state = core::state();
    if (!state) return no_state();
    return clip_draft_save(state->paths.data_dir, args.text("projectId"), args.index("clipIndex"),
                           args.value("draft"));
  });
  // Async: the dispatcher runs it on a blocking worker, which waits for the child.
  bodies["clip_preview_make"] = core::ValueBody([](const Args& args) -> Result {
    auto state = core::state();
    if (!state) return no_state();
    // No deadline is passed, so a render gets the default kPreviewDeadline of 120 seconds.
    // Argument checks happen inside the call.
    return clip_preview_make(core::clone_app_paths(state->paths), args.text("projectId"), args.index("clipIndex"),
                             clips::job_services());
  });
}

}  // namespace zentoria::editor

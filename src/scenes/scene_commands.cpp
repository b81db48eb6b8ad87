/*
 * Binds command names to the scene functions. Each entry is a small lambda that reads its
 * arguments by name from `Args` and calls one function, with the gateway context left to its
 * default; `body` wraps the lambda into the type the command table stores. The lambdas hold no
 * state, so calls share nothing here.
 */
#include "scenes/scene_commands.h"

#include "scenes/material_upload.h"
#include "scenes/scene_client.h"

namespace zentoria::scenes {

namespace {

using core::Args;
using core::Result;

// Every body runs on the worker pool (the commands are async) and answers a SceneResult.
template <typename F>
core::ValueBody body(F f) {
  return core::ValueBody([f](const Args& args) -> Result { return f(args); });
}

}  // namespace

void add_scene_commands(core::CommandBodies& bodies) {
  bodies["scene_catalog"] = body([](const Args& a) { return scene_catalog(a.text("lang")); });
  bodies["scene_quote"] = body([](const Args& a) { return scene_quote(a.value("plan")); });
  bodies["scene_draft"] = body([](const Args& a) { return scene_draft(a.value("input")); });
  bodies["scene_create"] = body([](const Args& a) { return scene_create(a.value("plan"), a.opt_text("requestId")); });
  bodies["scene_get"] = body([](const Args& a) { return scene_get(a.text("id")); });
  bodies["scene_cancel"] = body([](const Args& a) { return scene_cancel(a.text("id")); });
  // `get` throws when "ids" is not a list of strings; the count is left to `scene_uploads`.
  bodies["scene_uploads"] =
      body([](const Args& a) { return scene_uploads(a.value("ids").get<std::vector<std::string>>()); });
  bodies["scene_upload"] = body([](const Args& a) {
    // Filled by position: all four fields are strings, so a swapped pair would still compile.
    return scene_upload({a.text("projectId"), a.text("filename"), a.text("contentType"), a.text("data")});
  });
  bodies["character_list"] = body([](const Args& a) { return character_list(a.text("projectId")); });
  bodies["character_create"] =
      body([](const Args& a) { return character_create(a.value("input"), a.opt_text("requestId")); });
  bodies["character_import"] =
      body([](const Args& a) { return character_import(a.value("input"), a.opt_text("requestId")); });
  bodies["character_get"] = body([](const Args& a) { return character_get(a.text("id")); });
  bodies["character_delete"] = body([](const Args& a) { return character_delete(a.text("id")); });
}

}  // namespace zentoria::scenes

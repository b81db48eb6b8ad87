/*
 * Loads and saves the JSON files that describe one clip's editing state in a project's media
 * folder. Both entry points check the clip number and project identifier first, because these
 * become parts of file paths, then derive the folder and the clip-NN stem. Loading needs the
 * clip's record; the source, draft, preview and layout fall back to null. It also puts the source
 * and preview media on the allow list as it goes. Saving replaces the draft file and leaves the
 * others untouched.
 */
#include "editor/edit_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/ids.h"
#include "base/json_file.h"
#include "clips/allowed_media.h"
#include "clips/library.h"
#include "clips/quote_find.h"

namespace zentoria::editor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// stat follows links, so a link to a regular file passes, while a folder or a dangling link does
// not.
bool regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

json file_or_null(const fs::path& p) { return base::read_json_file(p).value_or(json(nullptr)); }

// The value at /inputs/plan/layout, null when any step is missing.
json plan_layout(const fs::path& plan_file) {
  // The walk moves a pointer through the parsed plan and copies just the final value. With
  // {"inputs":{"plan":{}}} it stops at "layout" and answers null.
  auto plan = base::read_json_file(plan_file);
  if (!plan) return nullptr;
  const json* at = &*plan;
  for (const char* key : {"inputs", "plan", "layout"}) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return *at;
}

// A preview counts only when its source is still there; then its source and listed files are
// opened to the web views.
json open_preview(const fs::path& preview_file) {
  auto preview = base::read_json_file(preview_file);
  if (!preview || !preview->is_object()) return nullptr;
  auto source = preview->find("source");
  if (source == preview->end() || !source->is_string()) return nullptr;
  const std::string source_path = source->get<std::string>();
  if (source_path.empty() || !regular_file(source_path)) return nullptr;
  clips::allow_media_file(source_path);
  auto files = preview->find("files");
  if (files != preview->end() && files->is_array())
    for (const auto& f : *files)
      if (f.is_string()) clips::allow_media_file(f.get<std::string>());
  return std::move(*preview);
}

}  // namespace

bool valid_clip_index(std::uint64_t index) { return index >= 1 && index <= 99; }

bool valid_clip_ref(std::string_view project_id, std::uint64_t index) {
  return valid_clip_index(index) && base::valid_project_id(project_id);
}

fs::path media_dir(const fs::path& data_dir, std::string_view project_id) {
  return clips::projects_dir(data_dir) / std::string(project_id) / "media";
}

std::string clip_stem(std::uint64_t index) {
  // Sixteen bytes hold "clip-", the ten digits of the largest 32-bit number and the terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, "clip-%02u", static_cast<unsigned>(index));
  return buf;
}

core::Result clip_edit_state(const fs::path& data_dir, std::string_view project_id, std::uint64_t index) {
  if (!valid_clip_ref(project_id, index)) return std::unexpected("edit_invalid");
  const fs::path media = media_dir(data_dir, project_id);
  const std::string stem = clip_stem(index);

  auto clip = base::read_json_file(media / (stem + ".json"));
  if (!clip) return std::unexpected("edit_unavailable");

  auto source = clips::project_source(data_dir, project_id);
  if (source) clips::allow_media_file(*source);

  // The plan's number has no padding: clip 7 has plan-7.json beside clip-07.json.
  const fs::path plan_file = media / ("plan-" + std::to_string(index) + ".json");
  json state = json::object();
  state["clip"] = std::move(*clip);
  state["source"] = source ? json(*source) : json(nullptr);
  state["draft"] = file_or_null(media / (stem + ".draft.json"));
  state["preview"] = open_preview(media / (stem + ".preview.json"));
  state["layout"] = plan_layout(plan_file);
  // Kept apart from the layout, so a plan file without a layout still shows as planned.
  state["planned"] = regular_file(plan_file);
  return state;
}

core::Result clip_draft_save(const fs::path& data_dir, std::string_view project_id, std::uint64_t index,
                             const json& draft) {
  if (!valid_clip_ref(project_id, index) || !draft.is_object()) return std::unexpected("edit_invalid");
  const fs::path media = media_dir(data_dir, project_id);
  const std::string stem = clip_stem(index);
  // A draft needs an existing clip record; saving never creates a clip.
  if (!regular_file(media / (stem + ".json"))) return std::unexpected("edit_unavailable");

  // Invalid UTF-8 is replaced instead of making dump throw. The limit applies to these serialised
  // bytes, and exactly 2,000,000 still pass.
  const std::string bytes = draft.dump(-1, ' ', false, json::error_handler_t::replace);
  if (bytes.size() > kMaxDraftBytes) return std::unexpected("edit_invalid");
  // A unique sibling per save: two writers never tear each other's draft.
  if (!base::write_file_atomic(media / (stem + ".draft.json"), bytes)) return std::unexpected("edit_unavailable");
  return nullptr;
}

}  // namespace zentoria::editor

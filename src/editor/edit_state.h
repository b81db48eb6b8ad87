#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/command.h"

namespace zentoria::editor {

// Clip numbers the editor addresses: 1 to 99 (two digits in the file names).
bool valid_clip_index(std::uint64_t index);
// Both checks of every editor command: the clip number and the local project identifier.
bool valid_clip_ref(std::string_view project_id, std::uint64_t index);

// <data folder>/projects/<projectId>/media
std::filesystem::path media_dir(const std::filesystem::path& data_dir, std::string_view project_id);
// "clip-07" for 7.
std::string clip_stem(std::uint64_t index);

// Serialised drafts above this many bytes are refused.
inline constexpr std::size_t kMaxDraftBytes = 2'000'000;

// The clip's record, source, draft, preview and plan layout, as one object; opens the source
// and the preview's media to the web views. "edit_invalid" or "edit_unavailable".
core::Result clip_edit_state(const std::filesystem::path& data_dir, std::string_view project_id, std::uint64_t index);

// Stores the draft whole as clip-NN.draft.json; null, or "edit_invalid" / "edit_unavailable".
core::Result clip_draft_save(const std::filesystem::path& data_dir, std::string_view project_id, std::uint64_t index,
                             const nlohmann::json& draft);

}  // namespace zentoria::editor

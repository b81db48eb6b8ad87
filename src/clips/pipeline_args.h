#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "clips/job_request.h"

namespace zentoria::clips {

// The pipeline's arguments after the script, each flag and value its own argument. Fails with
// "more_invalid" or "passage_invalid"; every other unusable field is left out. Paths are made
// absolute so that none can read as an option.
std::expected<std::vector<std::string>, std::string> pipeline_args(
    const JobRequest& request, const std::string& project_id, const std::optional<std::filesystem::path>& edit_file);

// `--style`: the kept members of a usable style, compact with sorted keys; nullopt when unusable.
std::optional<std::string> style_json(const nlohmann::json& style);
// `--launch`: maxClips with the usable sections and subtitles; nullopt when neither is usable
// or the text is longer than 16384 bytes.
std::optional<std::string> launch_json(const JobRequest& request);
// The language rule: trimmed, 2 to 8 of [A-Za-z0-9-].
std::optional<std::string> clean_language(const std::string& language);

}  // namespace zentoria::clips

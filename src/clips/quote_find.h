#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/command.h"
#include "clips/job_services.h"

namespace zentoria::clips {

// The query trimmed, or "invalid_query" when it is blank, longer than 300 characters, or the
// project identifier is not a local one.
std::expected<std::string, std::string> quote_query(std::string_view project_id, std::string_view query);

// The first line of the pipeline's output that is a JSON object (lines trimmed, invalid UTF-8
// replaced); other lines are skipped.
std::optional<nlohmann::json> first_json_object(std::string_view output);

// Asks the pipeline where the phrase is said in the project: its first JSON object, or
// "invalid_query", the reason the child could not start, or "error". Blocks until the child
// ends; run it on a worker.
core::Result find_quote(const core::AppPaths& paths, std::string_view project_id, std::string_view query,
                       const JobServices& services);

// The regular file named by `source` in the project's job.json, as written there; nothing on
// any failure.
std::optional<std::string> project_source(const std::filesystem::path& data_dir, std::string_view project_id);

// The quote_find command: the search's answer with `source` set to the project's source (or
// null), which is then allowed for the media server and the local-file scheme.
core::Result quote_find(const core::AppPaths& paths, std::string_view project_id, std::string_view query,
                       const JobServices& services);

}  // namespace zentoria::clips

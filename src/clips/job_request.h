#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zentoria::clips {

// The `request` argument of job_start. Optional members are absent when the key is missing or
// null; the whole numbers are 0 to 4294967295.
struct JobRequest {
  std::string source_path;
  std::optional<std::string> prompt;
  std::optional<std::string> language;
  std::optional<std::string> project_id;
  std::optional<std::string> site_project_id;
  bool cleanup = false;
  std::optional<std::string> ai_broll;
  std::uint32_t clips = 1;
  std::uint32_t clip_length = 30;
  std::optional<std::string> clip_length_key;
  std::optional<double> range_start_sec;
  std::optional<double> range_end_sec;
  bool resume = false;
  std::optional<std::uint32_t> more;
  bool passage = false;
  std::optional<nlohmann::json> style;
  std::optional<std::string> subtitle_language;
  std::optional<nlohmann::json> subtitles;
  std::optional<nlohmann::json> sections;
  std::optional<std::string> batch_id;
  std::optional<std::vector<std::string>> montage_from;
  std::optional<std::uint32_t> edit_clip;
  std::optional<nlohmann::json> edit;
};

// Reads the request; the error is the reader's message ("missing field `sourcePath`",
// "invalid type: null, expected u32 at `clips`"). Unknown keys are ignored.
std::expected<JobRequest, std::string> parse_job_request(const nlohmann::json& value);

// The argument error of the command bridge for a request that cannot be read.
std::string request_arg_error(const std::string& reader_message);

}  // namespace zentoria::clips

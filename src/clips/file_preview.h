#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "base/child.h"

namespace zentoria::clips {

inline constexpr std::chrono::seconds kPreviewDeadline{20};
// Tool output beyond this counts as a failed run, never as a cut-short answer.
inline constexpr std::size_t kPreviewMaxOutput = 8 * 1024 * 1024;

// {"ok": false, "code": code}.
nlohmann::json preview_error(std::string_view code);

// The tool of that name in the shipped ffmpeg folder when it is there, else the bare name for
// the search path.
std::string tool_path(const core::AppPaths& paths, const std::string& name);

// Runs a tool under the deadline (stdin and stderr on /dev/null, its own process group, killed
// at the deadline): its standard output only when it exited with status 0 in time and its output
// stayed within `max_out` bytes.
std::optional<std::string> run_tool(base::SpawnOptions options, std::chrono::milliseconds deadline,
                                    std::size_t max_out = kPreviewMaxOutput);

// ffprobe's duration line: a finite number above 0, else nothing.
std::optional<double> parse_duration(std::string_view output);
// The seek for the frame: a tenth of the duration with three decimals, "0.000" without one.
std::string seek_position(std::optional<double> duration);
// The file name without its extension, cut to 300 characters; nothing when it is not UTF-8.
std::optional<std::string> preview_title(const std::string& path);

// The file_preview command: picture, duration and title of a local video, or a refusal object
// ("source_missing", "preview_failed"). Blocks for up to two tool deadlines; run it on a worker.
nlohmann::json file_preview(const core::AppPaths& paths, const std::string& path,
                            std::chrono::milliseconds deadline = kPreviewDeadline);

}  // namespace zentoria::clips

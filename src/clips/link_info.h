#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app_state.h"

namespace zentoria::clips {

// The facts of the video behind a link, asked of yt-dlp without downloading; a failure answers
// {ok:false, code}. Blocks up to `limit` plus the version probes: call it on a worker.
nlohmann::json read_link_info(const core::AppPaths& paths, const std::string& url,
                              std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace zentoria::clips

#pragma once

#include "core/app_state.h"
#include "base/env.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::app {

using nlohmann::json;

// The version check runs inside a sync command: a broken ffmpeg is killed after this long
// instead of freezing the window.
inline constexpr std::chrono::milliseconds kFfmpegDeadline{10000};

struct EnvReport {
  unsigned cores = 1;
  std::optional<std::string> ffmpeg;  // the version line; nullopt when ffmpeg is missing
  bool ok = false;
  std::vector<std::string> warnings;
};

// Processors this process may run on; 1 when the system cannot say.
unsigned available_cores();

// The first line of a tool's output (a CR before its LF dropped), invalid UTF-8 replaced, cut to
// 120 characters; nullopt when the output is empty.
std::optional<std::string> version_line(std::string_view out);

// Runs "ffmpeg -version" from `ffmpeg_dir`, else "ffmpeg" on the PATH of `env`, with stdin on
// /dev/null. nullopt when it does not start, prints nothing, or is still running at `deadline`
// (it is then killed with everything it started).
std::optional<std::string> ffmpeg_version(const std::optional<std::filesystem::path>& ffmpeg_dir, const base::Env& env,
                                          std::chrono::milliseconds deadline);

// The warnings and `ok` for what was found.
EnvReport env_report(unsigned cores, std::optional<std::string> ffmpeg);

// The answer of `env_check`: keys "cores", "ffmpeg", "ok", "warnings".
nlohmann::json to_json(const EnvReport& report);

// The whole check; blocks until ffmpeg ends or the deadline passes.
EnvReport env_check(const core::AppPaths& paths, const base::Env& env, unsigned cores,
                    std::chrono::milliseconds deadline = kFfmpegDeadline);

}  // namespace zentoria::app

#pragma once

#include "base/child.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentoria::live {

// live.log moves to live.old.log at start once it is larger than this.
inline constexpr std::uintmax_t kLiveLogRotateBytes = 524288;
// Characters of live.log that a report carries.
inline constexpr std::size_t kLiveLogTailChars = 4000;

// data_dir/logs/live.log and data_dir/logs/live.old.log
std::filesystem::path live_log_path(const std::filesystem::path& data_dir);
std::filesystem::path live_old_log_path(const std::filesystem::path& data_dir);

// Makes logs/ (0700 when it is made here), rotates a live.log larger than kLiveLogRotateBytes
// and opens live.log for appending (0600). An invalid descriptor when the file cannot be opened.
base::UniqueFd open_live_log(const std::filesystem::path& data_dir);

// One log line; nothing when there is no log file. Errors are ignored.
void live_log_line(const base::UniqueFd& log, std::string_view message);

// The last kLiveLogTailChars characters of live.log read as text; empty when it cannot be read.
std::string live_log_tail(const std::filesystem::path& data_dir);

}  // namespace zentoria::live

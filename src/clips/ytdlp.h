#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "base/child.h"

namespace zentoria::clips {

// The shipped copy: `yt_dlp` of the paths when something exists there.
std::optional<std::filesystem::path> shipped_ytdlp(const core::AppPaths& paths);

// The writable copy that updates itself: data_dir/bin/yt-dlp.
std::filesystem::path ytdlp_data_path(const std::filesystem::path& data_dir);
std::filesystem::path ytdlp_stamp_path(const std::filesystem::path& data_dir);

// The trimmed "--version" output when the program ran, exited 0 and printed something.
std::optional<std::string> ytdlp_version(const std::filesystem::path& program);

// Byte order; a prefix is smaller than the longer text.
bool version_less(const std::string& a, const std::string& b);

// The program a yt-dlp run starts: the newer of the two copies, else the bare "yt-dlp".
std::string pick_ytdlp(const core::AppPaths& paths);

// Kills the child's whole process group, then the child; never waits. A reaped child is left
// alone, since its id may already belong to someone else.
void kill_process_group(base::Child& child);

// The stamp's seconds; 0 for anything but an unsigned decimal (optional "+") that fits.
std::uint64_t parse_ytdlp_stamp(const std::string& text);

struct SelfUpdateOptions {
  std::function<std::uint64_t()> now;  // Unix seconds
  int max_looks = 240;
  std::chrono::milliseconds look_interval{500};
};

// The daily self-update of the data copy; meant for a detached thread. Silent: every failure
// leaves the shipped copy as the one that runs.
void ytdlp_self_update(const std::filesystem::path& data_dir, const std::filesystem::path& shipped,
                       const SelfUpdateOptions& options);
void ytdlp_self_update(const std::filesystem::path& data_dir, const std::filesystem::path& shipped);

}  // namespace zentoria::clips

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"

namespace zentoria::clips {

// The trimmed address when it is an http(s) link of at most 2,048 bytes without white space.
std::optional<std::string> check_link_address(std::string_view url);

// A path in `folder` where nothing exists yet: the name itself, else "stem (n).ext" for n from 2
// to 999; nullopt when all are taken.
std::optional<std::filesystem::path> unique_file_name(const std::filesystem::path& folder, const std::string& name);

// Removes every entry of `folder` whose name begins with `run_name`; errors are ignored.
void remove_fetch_files(const std::filesystem::path& folder, const std::string& run_name);

std::string classify_ytdlp_error(std::string_view text);

// Letters, digits and "-" kept, everything else a blank; blanks collapsed; 80 characters at
// most; "video" when nothing is left.
std::string clean_video_title(std::string_view title);

// The running sum of yt-dlp's progress lines over the parts of one download.
class LinkProgressCounter {
 public:
  struct Emit {
    std::uint64_t downloaded, total;
  };
  // `size`: the video's announced size, when known. Answers what to emit, if anything.
  std::optional<Emit> line(std::string_view fields, std::optional<std::uint64_t> size);

 private:
  std::uint64_t m_base = 0, m_current = 0, m_last = 0;
};

using ProgressFn = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

// Download mode: the folder and the naming function (file name -> final path, none when no
// free name is left).
struct LinkDestination {
  std::filesystem::path folder;
  std::function<std::optional<std::filesystem::path>(const std::string& name)> name;
};

// Runs yt-dlp on `url` and answers a LinkResult; no destination means fetch mode (imports in the
// data folder, size and length limits). Blocks: call it on a worker.
nlohmann::json fetch_link(const core::AppPaths& paths, const core::SharedSlot& slot, const std::string& url,
                          const ProgressFn& progress, const std::optional<LinkDestination>& destination);

// The desktop's downloads folder (user-dirs.dirs), else the home folder, else the temporary one.
std::filesystem::path downloads_dir(const std::optional<std::string>& xdg_config_home,
                                    const std::optional<std::string>& home, const std::optional<std::string>& tmpdir);
std::filesystem::path downloads_dir();

}  // namespace zentoria::clips

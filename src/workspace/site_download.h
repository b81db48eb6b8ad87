#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::workspace {

inline constexpr std::string_view kDefaultDownloadName = "Zentoria.mp4";
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// The file name a download of the site view is saved under: the `filename=` of the address's
// `response-content-disposition`, else the engine's proposed name, cleaned; "Zentoria.mp4" when
// nothing usable is left.
std::string site_download_name(std::string_view download_url, std::string_view proposed);

// Where that download goes: a free name in `folder`; nothing when every numbered name is taken.
std::optional<std::filesystem::path> site_download_destination(const std::filesystem::path& folder,
                                                               std::string_view download_url,
                                                               std::string_view proposed);

}  // namespace zentoria::workspace

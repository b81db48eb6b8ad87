#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentoria::workspace {

inline constexpr std::uint64_t kMaxPublishBytes = 524'288'000;
inline constexpr double kMaxPublishSeconds = 600.0;

struct PublishableClip {
  std::filesystem::path path;  // canonical, links resolved
  std::uint64_t size = 0;
  double duration_sec = 0;
};

// Whether a library clip may leave the computer: finished, its file inside the data folder,
// within the size and duration limits. Fails with the French reason. Reads only.
std::expected<PublishableClip, std::string> publishable_clip(const nlohmann::json& projects,
                                                            const std::filesystem::path& data_dir,
                                                            std::string_view project_id, std::uint32_t clip_index);

}  // namespace zentoria::workspace

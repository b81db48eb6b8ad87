#pragma once

#include "publish/publication.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <string>

namespace zentoria::publish {

// Publishes one library clip to the request's accounts, post after post (upload, end report,
// follow-up), emitting each post's progress; answers {"posts": [...]} or the French reason
// nothing was opened. Blocks for as long as every post takes: run it on a thread of its own.
std::expected<nlohmann::json, std::string> publish_clip(const nlohmann::json& request,
                                                        const std::filesystem::path& data_dir,
                                                        const PublishServices& services);

}  // namespace zentoria::publish

#pragma once

#include "publish/publication.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace zentoria::publish {

inline constexpr auto kPollPause = std::chrono::seconds(4);
inline constexpr auto kPollLimit = std::chrono::seconds(300);

// The service's post of that identifier exactly as it gave it, or a French message. Blocking.
std::expected<nlohmann::json, std::string> fetch_post(std::string_view post_id, const account::GatewayContext& ctx);

// Follows a post that was just set to "processing" until an end state or the time limit,
// emitting each change of state; failed readings are only skipped. Blocking.
void poll_post_status(PublishProgress& record, const PublishServices& services);

}  // namespace zentoria::publish

#pragma once

#include "account/gateway.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace zentoria::publish {

// Opens the posts of a workspace video on the service, which publishes it from its own storage;
// answers the service's `data` unchanged. One request, blocking.
std::expected<nlohmann::json, std::string> publish_site_video(const nlohmann::json& request,
                                                              const account::GatewayContext& ctx);

}  // namespace zentoria::publish

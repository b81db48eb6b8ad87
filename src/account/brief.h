#pragma once

#include "account/gateway.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace zentoria::account {

// All blocking, for worker threads. Each answers the gateway's `data` unchanged (null when the
// answer has none), or the text the page's promise rejects with.
using RelayResult = std::expected<nlohmann::json, std::string>;

// The identifier ends up in a gateway path: 1 to 64 of [A-Za-z0-9_-].
bool valid_brief_id(std::string_view id);

// POST base + "/api/desktop/v1/brief" + suffix with `body` unchanged; no network gives "offline".
RelayResult brief_request(std::string_view suffix, const nlohmann::json& body,
                          const GatewayContext& ctx = GatewayContext::current());

RelayResult brief_start(const nlohmann::json& body, const GatewayContext& ctx = GatewayContext::current());

// A bad identifier fails with "brief inconnu" before any request.
RelayResult brief_answer(std::string_view id, const nlohmann::json& body,
                         const GatewayContext& ctx = GatewayContext::current());

// GET "/sons"; no network gives "pas de réseau".
RelayResult account_sounds(const GatewayContext& ctx = GatewayContext::current());

}  // namespace zentoria::account

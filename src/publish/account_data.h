#pragma once

#include "account/browser.h"
#include "account/gateway.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::publish {

// One publication request each, answering the service's `data` unchanged; an account identifier
// that fails the identifier rule answers "compte inconnu" without a request. Blocking.
std::expected<nlohmann::json, std::string> publish_accounts(const account::GatewayContext& ctx);
std::expected<nlohmann::json, std::string> publish_account_posts(std::string_view account_id,
                                                                 const account::GatewayContext& ctx);
std::expected<nlohmann::json, std::string> tiktok_stats(std::string_view account_id, bool refresh,
                                                        const account::GatewayContext& ctx);
std::expected<nlohmann::json, std::string> tiktok_creator(std::string_view account_id,
                                                          const account::GatewayContext& ctx);
std::expected<nlohmann::json, std::string> tiktok_videos(std::string_view account_id,
                                                         std::optional<std::uint64_t> cursor,
                                                         const account::GatewayContext& ctx);
std::expected<nlohmann::json, std::string> publish_mark(std::string_view account_id,
                                                        const std::optional<std::string>& at,
                                                        const std::optional<std::string>& project_id,
                                                        const account::GatewayContext& ctx);

// A post address that open_post may hand to the browser: one of the four sites' https prefixes,
// with no control character or white space anywhere.
bool post_url_allowed(std::string_view url);

// null once opened; "adresse refusée" for any other address, else open_external's error. Blocking.
std::expected<nlohmann::json, std::string> open_post(std::string_view url,
                                                     const account::OpenServices& services = account::OpenServices::current());

}  // namespace zentoria::publish

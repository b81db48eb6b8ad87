/*
 * Asks the publication service about accounts and opens posts in the browser. Calls that name an
 * account go through account_call, which checks the identifier before handing the request to
 * publication_call; the account list carries no identifier and goes there directly. open_post
 * sends the service nothing: it passes an address to account::open_external once post_url_allowed
 * has accepted it.
 */
#include "publish/account_data.h"

#include "publish/publication.h"

#include <array>

namespace zentoria::publish {

using nlohmann::json;

namespace {

// The slash that ends each prefix closes the host name; without it, a longer host that merely
// begins the same way would match.
constexpr std::array<std::string_view, 4> kPostPrefixes = {
    "https://www.tiktok.com/",
    "https://www.youtube.com/",
    "https://youtube.com/",
    "https://www.instagram.com/",
};

// `path` arrives with the identifier already joined in, unescaped, so the check has to come before
// the request goes out.
std::expected<json, std::string> account_call(std::string_view account_id, std::string_view method,
                                              const std::string& path, const std::optional<json>& body,
                                              const account::GatewayContext& ctx) {
  if (!valid_publication_id(account_id)) return std::unexpected("compte inconnu");
  return publication_call(method, path, body, ctx);
}

std::string account_path(std::string_view account_id, std::string_view tail) {
  return "/comptes/" + std::string(account_id) + std::string(tail);
}

}  // namespace

std::expected<json, std::string> publish_accounts(const account::GatewayContext& ctx) {
  return publication_call("GET", "/comptes", std::nullopt, ctx);
}

std::expected<json, std::string> publish_account_posts(std::string_view account_id, const account::GatewayContext& ctx) {
  return account_call(account_id, "GET", "/posts?accountId=" + std::string(account_id), std::nullopt, ctx);
}

std::expected<json, std::string> tiktok_stats(std::string_view account_id, bool refresh,
                                              const account::GatewayContext& ctx) {
  return account_call(account_id, "GET", account_path(account_id, refresh ? "/stats?refresh=1" : "/stats"),
                      std::nullopt, ctx);
}

std::expected<json, std::string> tiktok_creator(std::string_view account_id, const account::GatewayContext& ctx) {
  return account_call(account_id, "GET", account_path(account_id, "/createur"), std::nullopt, ctx);
}

std::expected<json, std::string> tiktok_videos(std::string_view account_id, std::optional<std::uint64_t> cursor,
                                               const account::GatewayContext& ctx) {
  std::string tail = "/videos";
  // A cursor of 0 is still sent, as ?cursor=0; only nullopt leaves the parameter out.
  if (cursor) tail += "?cursor=" + std::to_string(*cursor);
  return account_call(account_id, "GET", account_path(account_id, tail), std::nullopt, ctx);
}

std::expected<json, std::string> publish_mark(std::string_view account_id, const std::optional<std::string>& at,
                                              const std::optional<std::string>& project_id,
                                              const account::GatewayContext& ctx) {
  // Both keys are present in the body, with null for an absent value.
  json body = {{"at", at ? json(*at) : json(nullptr)}, {"projectId", project_id ? json(*project_id) : json(nullptr)}};
  return account_call(account_id, "POST", account_path(account_id, "/publications"), body, ctx);
}

bool post_url_allowed(std::string_view url) {
  // Read as unsigned, the bytes of non-ASCII characters stay at 0x80 or above and pass; where char
  // is signed they would be negative and refused as <= 0x20.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  for (auto prefix : kPostPrefixes)
    if (url.starts_with(prefix)) return true;
  return false;
}

std::expected<json, std::string> open_post(std::string_view url, const account::OpenServices& services) {
  if (!post_url_allowed(url)) return std::unexpected("adresse refusée");
  auto opened = account::open_external(url, "post.open", services);
  if (!opened) return std::unexpected(opened.error());
  // nullptr becomes JSON null, the success value.
  return nullptr;
}

}  // namespace zentoria::publish

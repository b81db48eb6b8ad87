/*
 * Relays brief and sound requests to the gateway and turns each answer into a value or a rejection
 * text. Both brief calls share one POST helper, and an answer's identifier is checked before it
 * becomes part of the path.
 */
#include "account/brief.h"

namespace zentoria::account {

using nlohmann::json;

namespace {

constexpr std::size_t kBriefIdMax = 64;

bool brief_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The inner optional holds an error text to pass on; when it is empty, the caller's `offline` text
// takes its place.
RelayResult relay(std::expected<json, std::optional<std::string>> answer, std::string_view offline) {
  if (answer) return std::move(*answer);
  if (!answer.error()) return std::unexpected(std::string(offline));
  return std::unexpected(std::move(*answer.error()));
}

}  // namespace

bool valid_brief_id(std::string_view id) {
  if (id.empty() || id.size() > kBriefIdMax) return false;
  for (char c : id) {
    if (!brief_id_char(c)) return false;
  }
  return true;
}

RelayResult brief_request(std::string_view suffix, const json& body, const GatewayContext& ctx) {
  return relay(gateway_call("POST", ctx.api_url("/brief" + std::string(suffix)), body, ctx), "offline");
}

RelayResult brief_start(const json& body, const GatewayContext& ctx) { return brief_request("", body, ctx); }

// The identifier is joined to the path unescaped, so the check must come first: "a/b" would
// otherwise add a path segment.
RelayResult brief_answer(std::string_view id, const json& body, const GatewayContext& ctx) {
  if (!valid_brief_id(id)) return std::unexpected(std::string("brief inconnu"));
  return brief_request("/" + std::string(id) + "/answer", body, ctx);
}

RelayResult account_sounds(const GatewayContext& ctx) {
  return relay(gateway_call("GET", ctx.api_url("/sons"), std::nullopt, ctx), "pas de réseau");
}

}  // namespace zentoria::account

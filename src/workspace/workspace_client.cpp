/*
 * Builds addresses under the espace route and turns what comes back into either JSON or one
 * string. espace_get and espace_request both go through the gateway but differ in how they word a
 * failure, so a caller picks one by the style it must answer in. plain_request bypasses the
 * gateway and checks the address itself before sending. No state is kept between calls.
 */
#include "workspace/workspace_client.h"

#include "base/ids.h"

namespace zentoria::workspace {

using nlohmann::json;

namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string espace_url(std::string_view path, const account::GatewayContext& ctx) {
  return ctx.api_url("/espace") + std::string(path);
}

// "fr-FR" gives "frFR" and "zh-Hant-TW" gives "zhHan". Letters alone can go into a query
// unescaped, which espace_get relies on.
std::string locale_letters(std::string_view locale) {
  std::string letters;
  for (char c : locale) {
    if (letters.size() == 5) break;
    if (ascii_letter(c)) letters += c;
  }
  return letters;
}

std::string espace_error_code(const std::optional<json>& body) {
  if (body) {
    const json::json_pointer pointer("/error/code");
    // contains is asked first because at throws when the member is absent.
    if (body->contains(pointer) && body->at(pointer).is_string()) return body->at(pointer).get<std::string>();
  }
  return "server_error";
}

EspaceResult espace_get(std::string_view path, std::string_view locale, const std::optional<std::string>& project_id,
                        const account::GatewayContext& ctx) {
  std::string url = espace_url(path, ctx) + "?locale=" + locale_letters(locale);
  if (project_id && base::valid_item_id(*project_id)) url += "&projectId=" + *project_id;
  auto answer = account::gateway_call("GET", url, std::nullopt, ctx);
  if (answer) return std::move(*answer);
  return std::unexpected(answer.error().value_or("pas de réseau"));
}

EspaceResult espace_request(std::string_view method, std::string_view url, const std::optional<json>& body,
                            const account::GatewayContext& ctx) {
  auto answer = account::gateway_request(method, url, body, std::nullopt, ctx);
  if (answer) return std::move(*answer);
  if (answer.error().is_transport()) return std::unexpected(std::string("offline"));
  return std::unexpected(espace_error_code(answer.error().body));
}

std::expected<net::HttpResponse, net::HttpError> plain_request(net::HttpRequest request,
                                                               const account::GatewayContext& ctx) {
  const bool dev_base = ctx.base.starts_with("http://") && net::is_loopback_url(ctx.base);
  const bool allowed = request.url.starts_with("https://") || (dev_base && request.url.starts_with(ctx.base + "/"));
  if (!allowed) return std::unexpected(net::HttpError{net::HttpError::Kind::other, "adresse refusée"});
  request.max_redirects = 5;
  return net::http_request(request);
}

}  // namespace zentoria::workspace

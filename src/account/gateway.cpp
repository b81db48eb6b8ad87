/*
 * Sends JSON requests to the service under the stored session token and sorts each ending into a
 * value or a GatewayError. gateway_request reads the token from the context's session folder at
 * each call, so a sign-in or sign-out counts from the next request on. Failures raised on this
 * side borrow the service's own error shape, which lets gateway_message treat both alike.
 * gateway_call is the short form for callers that only need a sentence to show.
 */
#include "account/gateway.h"

#include "account/session_files.h"
#include "base/json_file.h"
#include "core/config.h"
#include "base/text.h"


namespace zentoria::account {

using nlohmann::json;

namespace {

constexpr std::string_view kApiPrefix = "/api/desktop/v1";

// Empty and malformed bodies both come out as nullopt, so a discarded value never reaches a
// caller.
std::optional<json> parse_whole(const std::string& body) {
  if (body.empty()) return std::nullopt;
  json value = base::parse_untrusted_json(body);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

json error_body(std::string_view message) { return json{{"error", {{"message", message}}}}; }

}  // namespace

// Worked out at the first call and kept for the life of the process; C++ runs that initialisation
// once even when several threads arrive together.
std::string gateway_url() {
  // No trailing slash, whichever address it is.
  static const std::string base = [] {
    std::string url = core::automation_address("ZENTORIA_AUTOMATION_GATEWAY", ZENTORIA_GATEWAY_URL,
                                               {"http://127.0.0.1:", "https://127.0.0.1:"});
    while (url.ends_with('/')) url.pop_back();
    return url;
  }();
  return base;
}

std::string api_url(std::string_view path) { return gateway_url() + std::string(kApiPrefix) + std::string(path); }

GatewayContext GatewayContext::current() {
  return {gateway_url(), account::session_dir(), device_id(), std::chrono::milliseconds(30000)};
}

std::string GatewayContext::api_url(std::string_view path) const {
  // Builds on this context's own base, not on gateway_url(), so a context pointed elsewhere stays
  // there.
  return base + std::string(kApiPrefix) + std::string(path);
}

GatewayError GatewayError::make_transport(std::string what) {
  GatewayError e;
  e.transport = std::move(what);
  return e;
}

GatewayError GatewayError::make_status(std::uint16_t status, std::optional<json> body) {
  GatewayError e;
  // Kind starts as Transport, so this factory has to set it while make_transport need not.
  e.kind = Kind::Status;
  e.status = status;
  e.body = std::move(body);
  return e;
}

net::Headers session_headers(std::string_view token, std::string_view device) {
  return {
      {"authorization", "Bearer " + std::string(base::trim(token))},
      {"x-device-id", std::string(device)},
      {"x-app-version", std::string(core::kVersion)},
  };
}

GatewayResult gateway_request(std::string_view method, std::string_view url, const std::optional<json>& body,
                              const std::optional<std::string>& request_id, const GatewayContext& ctx) {
  auto token = read_session_token(ctx.session_dir);
  if (!token) {
    return std::unexpected(GatewayError::make_status(401, error_body("connectez d'abord votre compte Zentoria")));
  }
  net::HttpRequest request;
  request.method = std::string(method);
  request.url = std::string(url);
  request.timeout = ctx.timeout;
  request.headers = session_headers(*token, ctx.device);
  if (request_id) request.headers.emplace_back("x-request-id", *request_id);
  if (body) {
    request.headers.emplace_back("content-type", "application/json");
    // With the default handler, dump throws on a string that is not valid UTF-8; `replace` puts
    // U+FFFD in its place.
    request.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
  }

  auto answer = net::http_request(request);
  if (!answer) {
    const net::HttpError& failed = answer.error();
    // Tested before the status, so an oversized answer gives 502 with the client's message even
    // when its status was, say, 404. After that a broken 503 stays 503 without a body, a broken
    // 200 becomes 502, and status 0 means no answer came: Transport.
    if (failed.kind == net::HttpError::Kind::too_large)
      return std::unexpected(GatewayError::make_status(502, error_body(failed.message)));
    // The service did answer: its status decides, whatever became of the body.
    if (failed.status >= 400) return std::unexpected(GatewayError::make_status(failed.status, std::nullopt));
    if (failed.status != 0)
      return std::unexpected(GatewayError::make_status(502, error_body("réponse illisible du serveur")));
    return std::unexpected(GatewayError::make_transport(failed.message));
  }
  if (answer->status >= 400) return std::unexpected(GatewayError::make_status(answer->status, parse_whole(answer->body)));
  auto value = parse_whole(answer->body);
  // A success with an empty body, such as a 204, ends here too.
  if (!value) return std::unexpected(GatewayError::make_status(502, error_body("réponse illisible du serveur")));
  if (value->is_object()) {
    auto data = value->find("data");
    return data != value->end() ? *data : json(nullptr);
  }
  return json(nullptr);
}

std::optional<std::string> gateway_message(const GatewayError& error) {
  if (error.is_transport()) return std::nullopt;
  // The service's own sentence wins over the fixed ones below. Each level is checked because the
  // body may be any JSON, an array or a bare string included.
  if (error.body && error.body->is_object()) {
    auto err = error.body->find("error");
    if (err != error.body->end() && err->is_object()) {
      auto message = err->find("message");
      if (message != err->end() && message->is_string()) return message->get<std::string>();
    }
  }
  if (error.status == 401 || error.status == 403) return "connexion Zentoria refusée : reconnectez l'application";
  if (error.status == 404) return "publication indisponible pour l'instant";
  return "le serveur Zentoria a répondu " + std::to_string(error.status);
}

std::expected<json, std::optional<std::string>> gateway_call(std::string_view method, std::string_view url,
                                                             const std::optional<json>& body,
                                                             const GatewayContext& ctx) {
  auto result = gateway_request(method, url, body, std::nullopt, ctx);
  if (result) return std::move(*result);
  return std::unexpected(gateway_message(result.error()));
}

}  // namespace zentoria::account

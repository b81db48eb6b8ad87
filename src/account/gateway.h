#pragma once

#include "net/http_client.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::account {

// The built-in base address of the service (ZENTORIA_GATEWAY_URL), no trailing slash; automation
// builds take a loopback one from ZENTORIA_AUTOMATION_GATEWAY when set.
std::string gateway_url();
// gateway_url() + "/api/desktop/v1" + path, without encoding.
std::string api_url(std::string_view path);

// Where a gateway call goes and what it carries. `current()` holds the fixed values of the
// program; tests point `base` at the stand-in and `session_dir` at a temporary folder.
struct GatewayContext {
  std::string base;
  std::filesystem::path session_dir;
  std::string device;
  std::chrono::milliseconds timeout{30000};

  static GatewayContext current();
  // base + "/api/desktop/v1" + path.
  std::string api_url(std::string_view path) const;
};

struct GatewayError {
  enum class Kind { Transport, Status };
  Kind kind = Kind::Transport;
  std::uint16_t status = 0;             // Status only
  std::optional<nlohmann::json> body;   // Status only: the answer parsed, absent when empty or not JSON
  std::string transport;                // Transport only: the client's short name of the failure

  bool is_transport() const { return kind == Kind::Transport; }
  static GatewayError make_transport(std::string what);
  static GatewayError make_status(std::uint16_t status, std::optional<nlohmann::json> body);
};

using GatewayResult = std::expected<nlohmann::json, GatewayError>;

// `authorization` ("Bearer " + trimmed token), `x-device-id`, `x-app-version`, in this order.
net::Headers session_headers(std::string_view token, std::string_view device);

// One authenticated JSON request; blocking, for worker threads. No stored token: the synthetic
// 401 "connectez d'abord votre compte Zentoria" without any traffic. Success gives the answer's
// `data` (null when missing or the answer is not an object); an unreadable success the synthetic
// 502 "réponse illisible du serveur". `request_id` must already be checked (36 characters).
GatewayResult gateway_request(std::string_view method, std::string_view url,
                              const std::optional<nlohmann::json>& body = std::nullopt,
                              const std::optional<std::string>& request_id = std::nullopt,
                              const GatewayContext& ctx = GatewayContext::current());

// The French sentence for a failure that reached the service; nullopt for Transport.
std::optional<std::string> gateway_message(const GatewayError& error);

// gateway_request without a request identifier, failures turned into gateway_message: an
// unexpected value holding nullopt means "no network" (callers answer their own offline text).
std::expected<nlohmann::json, std::optional<std::string>> gateway_call(
    std::string_view method, std::string_view url, const std::optional<nlohmann::json>& body = std::nullopt,
    const GatewayContext& ctx = GatewayContext::current());

}  // namespace zentoria::account

#pragma once

#include "account/gateway.h"
#include "net/http_client.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::workspace {

// What every workspace command answers: the gateway's `data` unchanged, or the error text
// (a French sentence or a short code, depending on the command).
using EspaceResult = std::expected<nlohmann::json, std::string>;

// base + "/api/desktop/v1/espace" + path; `path` is empty or begins with "/".
std::string espace_url(std::string_view path, const account::GatewayContext& ctx = account::GatewayContext::current());

// The ASCII letters of `locale`, in order, at most 5; everything else is skipped.
std::string locale_letters(std::string_view locale);

// The text at /error/code of a failure body, unchanged (empty stays empty); else "server_error".
std::string espace_error_code(const std::optional<nlohmann::json>& body);

// GET route?locale=…[&projectId=…]; a project that fails the identifier rule is left out.
// Message style: "pas de réseau", else gateway_call's sentence. Blocking.
EspaceResult espace_get(std::string_view path, std::string_view locale, const std::optional<std::string>& project_id,
                        const account::GatewayContext& ctx = account::GatewayContext::current());

// One gateway request in the code style: "offline" without an answer, else espace_error_code.
EspaceResult espace_request(std::string_view method, std::string_view url,
                            const std::optional<nlohmann::json>& body = std::nullopt,
                            const account::GatewayContext& ctx = account::GatewayContext::current());

// A plain request to an address the service handed out, without the gateway's headers: https
// only (plain http only to the loopback base of a dev or test build), at most 5 redirects.
// An address refused here fails with kind `other` before anything is sent. Blocking.
std::expected<net::HttpResponse, net::HttpError> plain_request(
    net::HttpRequest request, const account::GatewayContext& ctx = account::GatewayContext::current());

}  // namespace zentoria::workspace

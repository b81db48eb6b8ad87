#pragma once

#include "account/gateway.h"
#include "core/command.h"
#include "net/loopback_server.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::publish {

// Bumped by each TikTok connection as it starts and by publish_connect_cancel; a waiting
// connection whose generation is no longer the counter's ends "cancelled".
inline std::atomic<std::uint64_t> CONNECT_GENERATION{0};

// The texts of the page the browser shows when a TikTok connection ends.
struct ConnectPages {
  std::string done = "Compte TikTok connecté";
  std::string failed = "Connexion TikTok non aboutie";
  std::string cancelled = "Connexion TikTok annulée";
  std::string back = "Vous pouvez fermer cet onglet et revenir dans Zentoria.";

  // Members that are texts replace the defaults; anything else is ignored.
  static ConnectPages from_json(const nlohmann::json& pages);
};

// What a connection reaches outside; `current()` is the program's.
struct ConnectOptions {
  account::GatewayContext gateway = account::GatewayContext::current();
  // open_external with the step "publish.connect" in the program.
  std::function<std::expected<void, std::string>(const std::string& url)> open;
  // web_session_url in the program.
  std::function<std::optional<std::string>(std::string_view path)> signed_link;
  std::function<std::expected<net::LoopbackServer, std::string>()> bind_v4 = [] { return net::bind_loopback(); };
  std::function<std::expected<net::LoopbackServer, std::string>(std::uint16_t port)> bind_v6 =
      [](std::uint16_t port) { return net::bind_loopback_v6(port); };
  std::chrono::milliseconds deadline{300000};
  // The longest wait for a callback before the cancel and the deadline are looked at again.
  std::chrono::milliseconds slice{250};

  static ConnectOptions current();
};

// `&`, `<`, `>` and `"` escaped, `&` first.
std::string html_escape(std::string_view text);

struct ConnectPage {
  std::uint16_t status = 200;
  net::Headers headers;
  std::string body;
};

// The closing page: title and text cut to 200 characters, escaped.
ConnectPage connect_result_page(std::string_view title, std::string_view text);

// The first value of a query parameter of a callback's target (form-decoded), or nothing.
std::optional<std::string> connect_query_param(std::string_view target, std::string_view name);

// True when the target is the callback itself: "/callback" or "/callback/", with its query.
bool callback_target(std::string_view target);

// The `account` member of the exchange answer, or the whole answer when it has none.
nlohmann::json exchanged_account(const nlohmann::json& answer);

// SHA-256 of the verifier's text as 64 lowercase hexadecimal digits.
std::string code_challenge(std::string_view verifier);

// The error text of a TikTok refusal: the value cut to 200 characters, controls removed.
std::string tiktok_refusal(std::string_view error);

// The connect address of a platform offered by the service, or the error text. Blocking.
std::expected<std::string, std::string> check_connect_url(std::string_view platform, const ConnectOptions& options);

// The body of publish_connect: {"account"} for TikTok, {"opened": true} for the others. Blocking:
// a TikTok connection waits for the browser's callback up to the deadline.
core::Result connect_account(std::string_view platform, const nlohmann::json& pages,
                             const ConnectOptions& options = ConnectOptions::current());

// Bodies of publish_connect and publish_connect_cancel.
void add_connection_commands(core::CommandBodies& bodies);

}  // namespace zentoria::publish

#pragma once

#include "base/child.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentoria::test {

// A fresh folder under the system's temporary directory, removed with everything in it.
// Tests put their HOME, XDG and data folders below it, never in the user's own.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// One scripted answer of the stand-in service (see dev/gateway/README.md).
struct ScriptedAnswer {
  int status = 200;
  std::optional<std::string> body;        // raw body text
  std::optional<nlohmann::json> json;     // JSON body (wins over `body`)
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;
  bool hang_up = false;                   // close the connection without an answer
  bool cut_body = false;                  // the head and half the body, then the connection closes
  bool stall_body = false;                // the head and half the body, then nothing more
  bool pass = false;                      // after the delay, let the normal route answer
  int times = 1;
};

struct LoggedRequest {
  std::string method;
  std::string url;
  std::string path;
  std::string scheme;
  std::vector<std::pair<std::string, std::string>> raw_headers;  // wire order and spelling
  std::string body;

  // Value of the first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // The header names in order, lowered.
  std::vector<std::string> header_names() const;
};

// The stand-in service (dev/gateway/server.mjs) as a real node process on a free loopback port.
class GatewayStandin {
 public:
  // Extra arguments go after `--port 0 --lifeline` (e.g. the TLS options).
  explicit GatewayStandin(std::vector<std::string> extra_args = {});
  ~GatewayStandin();
  GatewayStandin(const GatewayStandin&) = delete;
  GatewayStandin& operator=(const GatewayStandin&) = delete;

  // The TLS options for the certificate this test build trusts; empty when it trusts none.
  static std::vector<std::string> trusted_tls_args();

  bool ok() const { return m_port != 0; }
  const std::string& error() const { return m_error; }
  std::uint16_t port() const { return m_port; }
  std::string base() const;               // "http://127.0.0.1:PORT"
  std::optional<std::uint16_t> tls_port() const { return m_tls_port; }
  std::string tls_base() const;           // "https://127.0.0.1:TLS_PORT"

  void script(std::string_view method, std::string_view path, const std::vector<ScriptedAnswer>& answers);
  void script_json(std::string_view method, std::string_view path, int status, const nlohmann::json& body);
  std::vector<LoggedRequest> requests(std::string_view path = {}) const;
  void clear_requests();
  void reset();
  nlohmann::json state() const;
  void set_state(const nlohmann::json& patch);
  // Any control call; answers the `data` member (null when the call failed).
  nlohmann::json control(std::string_view method, std::string_view path,
                         const std::optional<nlohmann::json>& body = std::nullopt) const;

 private:
  std::optional<base::Child> m_child;
  std::uint16_t m_port = 0;
  std::optional<std::uint16_t> m_tls_port;
  std::string m_error;
};

// `--tls-cert`/`--tls-key` of the certificate this test build trusts; empty when it has none.
std::vector<std::string> trusted_tls_args();

// A loopback port that nothing listens on (bound for a moment, then closed).
std::uint16_t closed_port();

}  // namespace zentoria::test

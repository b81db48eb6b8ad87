/*
 * Runs the node service as a child process, learns its ports from the lines it prints, and drives
 * it over plain HTTP. The constructor ends with either an error text or a port, and the port is
 * stored last, so a start that failed halfway never reads as ok. Scripting, the request log, state
 * and reset all go through control(), which sends to base() and hands back the `data` member or
 * null. TempDir and closed_port() stand apart from the service and give tests a private folder and
 * a port that refuses connections.
 */
#include "gateway_standin.h"

#include "base/text.h"
#include "net/http_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace zentoria::test {

using nlohmann::json;

namespace {

// Reads one line from `fd`, giving up at the deadline (a stand-in that never starts).
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  // Reads one byte at a time so that nothing after the newline is consumed: the constructor may
  // call this again on the same pipe for the TLS line.
  std::string line;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // A timeout or an interrupted poll goes round again; the check at the top of the loop, which
    // recomputes the time left, is what ends the wait.
    if (r <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    // Zero means the child closed its output, typically by exiting; a partial line is dropped.
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

std::optional<std::uint16_t> port_of(const std::string& line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  try {
    int port = std::stoi(line.substr(prefix.size()));
    if (port <= 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable string. On failure m_path stays
  // empty, which the destructor checks before removing anything.
  std::string pattern = (std::filesystem::temp_directory_path() / "zentoria-test-XXXXXX").string();
  if (::mkdtemp(pattern.data())) m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  std::string lowered = base::ascii_lower(name);
  // Wire order decides: when a header is repeated, the first value is returned and the later ones
  // are found only in raw_headers.
  for (const auto& [n, v] : raw_headers) {
    if (base::ascii_lower(n) == lowered) return v;
  }
  return std::nullopt;
}

std::vector<std::string> LoggedRequest::header_names() const {
  std::vector<std::string> names;
  // Repeated names stay repeated, so the result matches raw_headers entry for entry.
  for (const auto& h : raw_headers) names.push_back(base::ascii_lower(h.first));
  return names;
}

GatewayStandin::GatewayStandin(std::vector<std::string> extra_args) {
  auto node = base::find_program("node", base::Env::current());
  if (!node) {
    m_error = "node not found on PATH";
    return;
  }
  base::SpawnOptions options;
  options.program = *node;
  options.args = {std::string(ZENTORIA_SOURCE_DIR) + "/dev/gateway/server.mjs", "--port", "0", "--lifeline"};
  options.args.insert(options.args.end(), extra_args.begin(), extra_args.end());
  options.in = base::Stdio::pipe;
  options.out = base::Stdio::pipe;
  // The service's own error output appears among the test's, which helps when it fails to start.
  options.err = base::Stdio::inherit;
  options.new_group = true;
  auto child = base::Child::spawn(options);
  if (!child) {
    m_error = "cannot start the stand-in: " + child.error();
    return;
  }
  m_child.emplace(std::move(*child));
  // One deadline covers both address lines, so the whole start gets 30 s rather than 30 s for each
  // line.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto line = read_line(m_child->stdout_fd().get(), deadline);
  auto port = line ? port_of(*line, "listening on http://127.0.0.1:") : std::nullopt;
  if (!port) {
    m_error = "the stand-in printed no address: " + line.value_or("(nothing)");
    return;
  }
  bool tls = false;
  // The second line is awaited only when a certificate was passed; without this test, a service
  // that prints one line would hold the constructor until the deadline.
  for (const auto& a : extra_args) tls = tls || a == "--tls-cert";
  if (tls) {
    auto second = read_line(m_child->stdout_fd().get(), deadline);
    m_tls_port = second ? port_of(*second, "listening on https://127.0.0.1:") : std::nullopt;
    if (!m_tls_port) {
      m_error = "the stand-in printed no TLS address: " + second.value_or("(nothing)");
      return;
    }
  }
  // Must stay the last step: ok() looks only at m_port, so setting it earlier would report success
  // even when the TLS address never came.
  m_port = *port;
}

GatewayStandin::~GatewayStandin() {
  // A reaped child's pid may already belong to another process, so it must not be signalled.
  // Otherwise the wait after the kill collects the child and leaves no zombie. This also covers a
  // start that failed after the spawn.
  if (m_child && !m_child->reaped()) {
    m_child->kill(SIGKILL);
    m_child->wait();
  }
}

std::vector<std::string> trusted_tls_args() {
#ifdef ZENTORIA_TEST_TLS_CERT
  // Chosen when the tests are built; UpdateFixture takes an empty list as a reason to skip its
  // tests.
  return {"--tls-cert", ZENTORIA_TEST_TLS_CERT, "--tls-key", ZENTORIA_TEST_TLS_KEY};
#else
  return {};
#endif
}

std::string GatewayStandin::base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::string GatewayStandin::tls_base() const { return "https://127.0.0.1:" + std::to_string(m_tls_port.value_or(0)); }

std::vector<std::string> GatewayStandin::trusted_tls_args() {
  const std::string dir = ZENTORIA_TLS_DIR;
  if (dir.empty()) return {};
  return {"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem"};
}

json GatewayStandin::control(std::string_view method, std::string_view path, const std::optional<json>& body) const {
  net::HttpRequest request;
  request.method = std::string(method);
  request.url = base() + std::string(path);
  request.timeout = std::chrono::seconds(30);
  if (body) {
    request.headers.emplace_back("content-type", "application/json");
    request.body = body->dump();
  }
  auto answer = net::http_request(request);
  // A transport failure, a status of 400 or more, a body that is not JSON and an object without
  // `data` all come back as the same null. The body is parsed with exceptions off, so malformed
  // text yields a discarded value instead of a throw.
  if (!answer || answer->status >= 400) return nullptr;
  json value = json::parse(answer->body, nullptr, false);
  if (value.is_discarded() || !value.is_object() || !value.contains("data")) return nullptr;
  return value["data"];
}

void GatewayStandin::script(std::string_view method, std::string_view path, const std::vector<ScriptedAnswer>& answers) {
  json list = json::array();
  for (const auto& a : answers) {
    // The status is sent every time; the other keys are added only when they differ from the
    // ScriptedAnswer defaults. A default answer is thus just {"status": 200}.
    json item = {{"status", a.status}};
    if (a.json) {
      item["json"] = *a.json;
    } else if (a.body) {
      item["body"] = *a.body;
    }
    if (!a.headers.empty()) {
      json headers = json::object();
      // Headers travel as a JSON object, so a name given twice keeps only its last value.
      for (const auto& [n, v] : a.headers) headers[n] = v;
      item["headers"] = headers;
    }
    if (a.delay_ms > 0) item["delayMs"] = a.delay_ms;
    if (a.hang_up) item["hangUp"] = true;
    if (a.cut_body) item["cutBody"] = true;
    if (a.stall_body) item["stallBody"] = true;
    if (a.pass) item["pass"] = true;
    if (a.times > 1) item["times"] = a.times;
    list.push_back(item);
  }
  control("POST", "/__control/script", json{{"method", method}, {"path", path}, {"answers", list}});
}

void GatewayStandin::script_json(std::string_view method, std::string_view path, int status, const json& body) {
  ScriptedAnswer a;
  a.status = status;
  a.json = body;
  script(method, path, {a});
}

std::vector<LoggedRequest> GatewayStandin::requests(std::string_view path) const {
  std::string query = "/__control/requests";
  if (!path.empty()) query += "?path=" + std::string(path);
  json list = control("GET", query);
  std::vector<LoggedRequest> out;
  // control() gives null when the call fails, which ends here as an empty list.
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    LoggedRequest r;
    r.method = item.value("method", "");
    r.url = item.value("url", "");
    r.path = item.value("path", "");
    r.scheme = item.value("scheme", "");
    r.body = item.value("body", "");
    for (const auto& pair : item.value("rawHeaders", json::array())) {
      // Headers arrive as [name, value] pairs, not as an object, which preserves their order,
      // spelling and repetitions.
      if (pair.is_array() && pair.size() == 2) r.raw_headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    out.push_back(std::move(r));
  }
  return out;
}

void GatewayStandin::clear_requests() { control("DELETE", "/__control/requests"); }
void GatewayStandin::reset() { control("POST", "/__control/reset"); }
json GatewayStandin::state() const { return control("GET", "/__control/state"); }
void GatewayStandin::set_state(const json& patch) { control("POST", "/__control/state", patch); }

std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so bind lets the kernel pick a free one and getsockname reads back
  // which. As listen is never called, a connection to it is refused. Nothing reserves the number
  // after the close, so use it promptly.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace zentoria::test

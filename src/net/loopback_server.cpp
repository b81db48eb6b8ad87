#include "net/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace zentoria::net {

namespace {

using Clock = std::chrono::steady_clock;

bool tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), tchar); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// End of the header block (one past its blank line), or npos.
std::size_t head_end(std::string_view buf) {
  for (std::size_t i = buf.find('\n'); i != std::string_view::npos; i = buf.find('\n', i + 1)) {
    if (i + 1 < buf.size() && buf[i + 1] == '\n') return i + 2;
    if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

std::optional<std::size_t> parse_length(std::string_view s) {
  if (s.empty() || s.size() > 15) return std::nullopt;
  std::size_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

std::string status_line(std::uint16_t status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
}

}  // namespace

std::expected<RequestHead, std::uint16_t> parse_request_head(std::string_view block) {
  RequestHead head;
  bool first = true;
  while (!block.empty()) {
    std::size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      std::size_t a = line.find(' ');
      std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
      if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) return std::unexpected(400);
      std::string_view method = line.substr(0, a), target = line.substr(a + 1, b - a - 1), version = line.substr(b + 1);
      if (!token(method) || target.empty()) return std::unexpected(400);
      for (unsigned char c : target)
        if (c <= 0x20 || c == 0x7f) return std::unexpected(400);
      if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::unexpected(505);
      head.method = method;
      head.target = target;
      head.version = version;
      continue;
    }
    if (line.empty()) return head;
    if (line.front() == ' ' || line.front() == '\t') return std::unexpected(400);  // folded lines
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !token(line.substr(0, colon))) return std::unexpected(400);
    head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  }
  return std::unexpected(400);
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::string_view target_path(std::string_view target) {
  return target.substr(0, std::min(target.find('?'), target.find('#')));
}

std::string_view target_query(std::string_view target) {
  target = target.substr(0, target.find('#'));
  std::size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos)
      pairs.emplace_back(form_decode(piece), std::string());
    else
      pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
  }
  return pairs;
}

std::optional<std::string> form_value(std::string_view query, std::string_view name) {
  for (auto& [n, v] : parse_form(query))
    if (n == name) return std::move(v);
  return std::nullopt;
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

LoopbackRequest::LoopbackRequest(RequestHead head, std::string body, base::UniqueFd connection)
    : m_head(std::move(head)), m_body(std::move(body)), m_fd(std::move(connection)) {}

LoopbackRequest::~LoopbackRequest() {
  // Send our FIN before closing, so a peer still reading gets the whole answer.
  if (m_fd) ::shutdown(m_fd.get(), SHUT_WR);
}

bool LoopbackRequest::start(std::uint16_t status, const Headers& headers) {
  if (m_started || !m_fd) return false;
  std::string head = status_line(status);
  for (const auto& [name, value] : headers) {
    if (has_line_break(name) || has_line_break(value)) return false;
    head += name + ": " + value + "\r\n";
  }
  m_started = true;
  if (!find_header(headers, "connection")) head += "Connection: close\r\n";
  head += "\r\n";
  return send_all(m_fd.get(), head);
}

bool LoopbackRequest::respond(std::uint16_t status, const Headers& headers, std::string_view body) {
  if (find_header(headers, "content-length")) return start(status, headers) && write(body);
  Headers all = headers;
  all.emplace_back("Content-Length", std::to_string(body.size()));
  return start(status, all) && write(body);
}

bool LoopbackRequest::write(std::string_view bytes) {
  if (!m_started || !m_fd) return false;
  return send_all(m_fd.get(), bytes);
}

namespace {

struct Shared {
  LoopbackLimits limits;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<LoopbackRequest> queue;
  std::size_t reading = 0;
  bool stopping = false;
  base::UniqueFd wake;  // an eventfd made readable once, at stop; never read, so it wakes every poll
};

// Waits for `fd` to be readable; false on stop, time-out or error.
bool wait_readable(Shared& shared, int fd, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {shared.wake.get(), POLLIN, 0}};
    int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60000)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || fds[1].revents) return false;
    if (r > 0) return true;
  }
}

void answer_error(base::UniqueFd fd, std::uint16_t status) {
  LoopbackRequest(RequestHead{}, std::string(), std::move(fd)).respond(status, {}, "");
}

// Reads one request from a fresh connection and queues it.
void read_connection(std::shared_ptr<Shared> shared, base::UniqueFd fd) {
  const LoopbackLimits& limits = shared->limits;
  const auto deadline = Clock::now() + limits.read_timeout;
  std::string buf;
  char chunk[8192];
  auto fill = [&]() -> bool {
    if (!wait_readable(*shared, fd.get(), deadline)) return false;
    ssize_t n;
    do {
      n = ::recv(fd.get(), chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
  };

  [&] {
    std::size_t end;
    while ((end = head_end(buf)) == std::string::npos) {
      if (buf.size() > limits.max_head_bytes) return answer_error(std::move(fd), 431);
      if (!fill()) return;
    }
    if (end > limits.max_head_bytes) return answer_error(std::move(fd), 431);
    auto head = parse_request_head(std::string_view(buf).substr(0, end));
    if (!head) return answer_error(std::move(fd), head.error());
    if (find_header(head->headers, "transfer-encoding")) return answer_error(std::move(fd), 501);
    std::size_t length = 0;
    if (auto value = find_header(head->headers, "content-length")) {
      auto n = parse_length(*value);
      if (!n) return answer_error(std::move(fd), 400);
      length = *n;
    }
    if (length > limits.max_body_bytes) return answer_error(std::move(fd), 413);
    std::string body = buf.substr(end);
    buf.clear();
    auto expect = find_header(head->headers, "expect");
    if (body.size() < length && expect && iequals(*expect, "100-continue") &&
        !send_all(fd.get(), "HTTP/1.1 100 Continue\r\n\r\n"))
      return;
    while (body.size() < length) {
      if (!fill()) return;
      body += buf;
      buf.clear();
    }
    body.resize(length);  // bytes past the body belong to no request: one request per connection

    LoopbackRequest request(std::move(*head), std::move(body), std::move(fd));
    std::unique_lock lock(shared->mutex);
    if (shared->stopping) return;
    if (shared->queue.size() >= limits.max_queued) {
      lock.unlock();
      request.respond(503, {}, "");
      return;
    }
    shared->queue.push_back(std::move(request));
    shared->changed.notify_all();
  }();

  std::lock_guard lock(shared->mutex);
  --shared->reading;
  shared->changed.notify_all();
}

void accept_loop(std::shared_ptr<Shared> shared, int listener) {
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {shared->wake.get(), POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || fds[1].revents) return;
    base::UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      // Out of descriptors or a connection reset before it was taken: pause, then go on.
      pollfd w{shared->wake.get(), POLLIN, 0};
      if (errno != ECONNABORTED && errno != EINTR && ::poll(&w, 1, 50) != 0) return;
      continue;
    }
    auto ms = shared->limits.write_timeout.count();
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stopping) return;
      if (shared->reading >= shared->limits.max_reading) continue;  // fd closes here
      ++shared->reading;
    }
    try {
      std::thread(read_connection, shared, std::move(fd)).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(shared->mutex);
      --shared->reading;
    }
  }
}

}  // namespace

struct LoopbackServer::Impl {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  base::UniqueFd listener;
  std::uint16_t port = 0;
  bool v6 = false;
  std::thread acceptor;

  ~Impl() {
    {
      std::lock_guard lock(shared->mutex);
      shared->stopping = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(shared->wake.get(), &one, sizeof one);
    if (acceptor.joinable()) acceptor.join();
    listener.reset();
    std::deque<LoopbackRequest> dropped;
    std::unique_lock lock(shared->mutex);
    shared->changed.wait(lock, [&] { return shared->reading == 0; });
    dropped.swap(shared->queue);
  }
};

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}
LoopbackServer::LoopbackServer(LoopbackServer&&) noexcept = default;
LoopbackServer& LoopbackServer::operator=(LoopbackServer&&) noexcept = default;
LoopbackServer::~LoopbackServer() = default;

std::uint16_t LoopbackServer::port() const { return m ? m->port : 0; }

std::string LoopbackServer::address() const {
  return (m && m->v6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port());
}

std::size_t LoopbackServer::queued() const {
  if (!m) return 0;
  std::lock_guard lock(m->shared->mutex);
  return m->shared->queue.size();
}

std::optional<LoopbackRequest> LoopbackServer::next(std::chrono::milliseconds wait) {
  if (!m) return std::nullopt;
  Shared& shared = *m->shared;
  std::unique_lock lock(shared.mutex);
  if (!shared.changed.wait_for(lock, wait, [&] { return !shared.queue.empty(); })) return std::nullopt;
  LoopbackRequest request = std::move(shared.queue.front());
  shared.queue.pop_front();
  return request;
}

namespace {

// The listening socket of one loopback family, bound to `port` (0: chosen by the system).
std::expected<std::uint16_t, std::string> bind_listener(base::UniqueFd& listener, bool v6, std::uint16_t port) {
  auto fail = [](const char* what) { return std::unexpected(std::string(what) + ": " + std::strerror(errno)); };
  listener.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return fail("socket");
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (v6) {
    // Only ::1 itself: never the IPv4 side of a dual-stack socket.
    int one = 1;
    if (::setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) return fail("setsockopt");
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_addr = in6addr_loopback;
    addr->sin6_port = htons(port);
    len = sizeof *addr;
  } else {
    auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr->sin_port = htons(port);
    len = sizeof *addr;
  }
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  if (::bind(listener.get(), addr, len) != 0) return fail("bind");
  if (::listen(listener.get(), 64) != 0) return fail("listen");
  if (::getsockname(listener.get(), addr, &len) != 0) return fail("getsockname");
  return ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                  : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

}  // namespace

std::expected<LoopbackServer, std::string> LoopbackServer::start(bool v6, std::uint16_t port,
                                                                 const LoopbackLimits& limits) {
  auto impl = std::make_unique<Impl>();
  impl->shared->limits = limits;
  impl->shared->wake.reset(::eventfd(0, EFD_CLOEXEC));
  if (!impl->shared->wake) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  auto bound = bind_listener(impl->listener, v6, port);
  if (!bound) return std::unexpected(bound.error());
  impl->port = *bound;
  impl->v6 = v6;
  try {
    impl->acceptor = std::thread(accept_loop, impl->shared, impl->listener.get());
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("thread: ") + e.what());
  }
  return LoopbackServer(std::move(impl));
}

std::expected<LoopbackServer, std::string> bind_loopback(const LoopbackLimits& limits) {
  return LoopbackServer::start(false, 0, limits);
}

std::expected<LoopbackServer, std::string> bind_loopback_v6(std::uint16_t port, const LoopbackLimits& limits) {
  return LoopbackServer::start(true, port, limits);
}

}  // namespace zentoria::net

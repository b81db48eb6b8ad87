#pragma once

#include "base/child.h"
#include "net/http_client.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentoria::net {

// The request line and header block of one HTTP/1.x request.
struct RequestHead {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  Headers headers;   // names as sent, in order
};

// Parses a header block (through its blank line). The error is the status to answer.
std::expected<RequestHead, std::uint16_t> parse_request_head(std::string_view block);

// First value of a header, names compared without case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// The target before "?" and the query after it; a fragment is dropped.
std::string_view target_path(std::string_view target);
std::string_view target_query(std::string_view target);

// Percent escapes decoded, "+" read as a space; a broken escape is kept as written.
std::string form_decode(std::string_view text);
// Form-encoded pairs of a query, in order; a pair without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);
// The value of the first pair named `name`.
std::optional<std::string> form_value(std::string_view query, std::string_view name);

// The standard reason phrase of a status ("OK", "Not Found"); "Unknown" for others.
std::string_view reason_phrase(std::uint16_t status);

struct LoopbackLoop;

// One parsed request with the connection it came on. Every answer ends with `Connection: close`
// and the connection closes when the request is answered and dropped. Writing failures (the
// peer went away) are answered false and can be ignored.
class LoopbackRequest {
 public:
  LoopbackRequest(RequestHead head, std::string body, base::UniqueFd connection,
                  std::weak_ptr<LoopbackLoop> loop = {}, std::chrono::milliseconds write_timeout = {});
  LoopbackRequest(LoopbackRequest&& other) noexcept;
  LoopbackRequest& operator=(LoopbackRequest&& other) noexcept;
  ~LoopbackRequest();

  const std::string& method() const { return m_head.method; }
  const std::string& target() const { return m_head.target; }
  const std::string& version() const { return m_head.version; }
  const Headers& headers() const { return m_head.headers; }
  std::optional<std::string> header(std::string_view name) const { return find_header(m_head.headers, name); }
  const std::string& body() const { return m_body; }

  // A whole answer: the status line, `headers` as given, `Content-Length` of `body` unless
  // `headers` name one (a HEAD answer gives the length of what it leaves out), then the body.
  bool respond(std::uint16_t status, const Headers& headers, std::string_view body);
  // A streamed answer: the status line and `headers` exactly as given (plus `Connection: close`
  // unless they name one); the body follows through write(). The caller gives the length headers.
  // A header holding a line break is refused.
  bool start(std::uint16_t status, const Headers& headers);
  bool write(std::string_view bytes);
  bool answered() const { return m_started; }
  // Bodies the server is still sending (send_file), on any connection, and the places requests
  // took for theirs (this one's included).
  std::size_t bodies_going_out() const;
  // Counts this request's body among those going out from now on, unless `most` are already:
  // false then. The place goes to send_file's body, or back when the request goes without one.
  bool take_body_place(std::size_t most);

  // The head as start() builds it, then `length` bytes of `file` from `offset`, sent without
  // blocking: what the peer does not take at once is sent by the server's own loop as the peer
  // reads, however long it pauses. `done` runs once the connection is closed (on this thread or
  // one of the server's). False, with `done` run, when the head is refused or the server is gone.
  bool send_file(std::uint16_t status, const Headers& headers, base::UniqueFd file, std::uint64_t offset,
                 std::uint64_t length, std::function<void()> done = {});

 private:
  bool send_blocking(std::string_view bytes);
  void give_back_place();

  RequestHead m_head;
  std::string m_body;
  base::UniqueFd m_fd;
  std::weak_ptr<LoopbackLoop> m_loop;
  std::chrono::milliseconds m_write_timeout{};
  bool m_started = false;
  bool m_timeout_set = false;      // made blocking for the blocking writes
  bool m_timeout_applied = false;
  bool m_body_place = false;  // counted among the bodies going out, by take_body_place
};

struct LoopbackLimits {
  std::size_t max_head_bytes = 16 * 1024;
  std::size_t max_body_bytes = 1024 * 1024;
  // For the whole request to arrive; an idle or slow connection is closed after it.
  std::chrono::milliseconds read_timeout{10000};
  // For the request line and headers, which honest clients send at once.
  std::chrono::milliseconds head_timeout{3000};
  // Connections still being read; a new one beyond this closes the oldest of them.
  std::size_t max_reading = 64;
  // Parsed requests not yet taken; more are answered 503.
  std::size_t max_queued = 64;
  // A blocking write (respond, start, write) that waits this long fails: a peer that stopped
  // reading. Bodies sent with send_file have no such limit.
  std::chrono::milliseconds write_timeout{60000};
  // Threads of their own for send_file bodies longer than one turn's step, besides the polling
  // thread, which then only reads requests and sends short bodies. 0: it sends every body.
  std::size_t sending_threads = 0;
  // Threads polling the connections, each accepting, reading requests, running the handler and
  // sending short bodies; max_reading is shared out among them. The handler must then allow
  // being run on several threads at once.
  std::size_t polling_threads = 1;
  // Connections start corked (TCP_CORK): a short answer's bytes wait for the close, which every
  // answer ends with, and go out with its FIN. For servers that never stream an answer nor
  // take bodies (a 100 Continue would wait for the kernel's 200 ms too).
  bool corked = false;
};

// A small HTTP/1.1 server on 127.0.0.1 with a port chosen by the system. A thread of its own (or
// several, when the limits ask for more) polls the connections: it accepts, reads requests and
// sends send_file bodies (long ones on the sending threads, when the limits ask for some); the
// owner takes parsed requests from a queue. Dropping the server closes the listening socket,
// stops its threads and drops what is queued or still being sent.
class LoopbackServer {
 public:
  LoopbackServer(LoopbackServer&&) noexcept;
  LoopbackServer& operator=(LoopbackServer&&) noexcept;
  ~LoopbackServer();

  std::uint16_t port() const;
  // "127.0.0.1:{port}", or "[::1]:{port}" for an IPv6 server.
  std::string address() const;
  // The next request, waiting at most `wait`; nullopt when none came in time.
  std::optional<LoopbackRequest> next(std::chrono::milliseconds wait);
  // Requests waiting in the queue.
  std::size_t queued() const;
  // From now on each request goes to `handler` on the server's own thread (one of its polling
  // threads) as soon as it is read, instead of the queue; those already queued go to it first.
  // The handler must not block.
  void serve(std::function<void(LoopbackRequest)> handler);

  struct Impl;

 private:
  explicit LoopbackServer(std::unique_ptr<Impl> impl);
  static std::expected<LoopbackServer, std::string> start(bool v6, std::uint16_t port, const LoopbackLimits& limits);
  friend std::expected<LoopbackServer, std::string> bind_loopback(const LoopbackLimits& limits);
  friend std::expected<LoopbackServer, std::string> bind_loopback_v6(std::uint16_t port, const LoopbackLimits& limits);
  std::unique_ptr<Impl> m;
};

// Starts a server listening on "127.0.0.1:0", or says why it could not.
std::expected<LoopbackServer, std::string> bind_loopback(const LoopbackLimits& limits = {});
// The same on the IPv6 loopback "[::1]:{port}" (0: a port chosen by the system).
std::expected<LoopbackServer, std::string> bind_loopback_v6(std::uint16_t port, const LoopbackLimits& limits = {});

}  // namespace zentoria::net

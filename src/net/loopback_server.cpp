#include "net/loopback_server.h"

#include "base/text.h"
#include "net/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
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

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Plain loops: find_first_of with a set calls memchr once per character.
bool has_line_break(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n') return true;
  return false;
}

bool has_cr_or_nul(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\0') return true;
  return false;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// sendfile(2) has no MSG_NOSIGNAL: while one writes to a socket whose peer is gone, SIGPIPE is
// held back on this thread, and one raised meanwhile is taken before it is let through again.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
  }
  ~PipeSignalHeld() {
    if (sigismember(&m_old, SIGPIPE)) return;
    const timespec now{};
    while (sigtimedwait(&m_pipe, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t m_pipe, m_old;
};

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

// Appended in place: the temporaries of a concatenation cost more than the rest of the head.
void append_status_line(std::string& head, std::uint16_t status) {
  char digits[5];
  auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), status);
  head.append("HTTP/1.1 ").append(digits, end).append(" ").append(reason_phrase(status)).append("\r\n");
}

// The status line and `headers`, plus `Connection: close` unless they name one; nothing when a
// header holds a line break.
std::optional<std::string> answer_head(std::uint16_t status, const Headers& headers) {
  std::string head;
  head.reserve(256);  // a media answer's head fits: one allocation
  append_status_line(head, status);
  bool connection = false;
  for (const auto& [name, value] : headers) {
    if (has_line_break(name) || has_line_break(value)) return std::nullopt;
    if (base::ascii_iequals(name, "connection")) connection = true;
    head.append(name).append(": ").append(value).append("\r\n");
  }
  if (!connection) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

std::expected<RequestHead, std::uint16_t> parse_request_head(std::string_view block) {
  RequestHead head;
  head.headers.reserve(8);
  bool first = true;
  while (!block.empty()) {
    std::size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A NUL or a CR left inside a line is read differently by different parsers.
    if (has_cr_or_nul(line)) return std::unexpected(400);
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
    if (base::ascii_iequals(n, name)) return v;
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

std::string form_decode(std::string_view text) { return percent_decode(text, true); }

namespace {

// Hands each name=value piece of a form to take(name, value), both still encoded, in order, until
// take answers true. A piece without '=' has an empty value; empty pieces are skipped.
template <typename Take>
void each_form_pair(std::string_view query, Take take) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (take(piece.substr(0, eq), value)) return;
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  each_form_pair(query, [&](std::string_view name, std::string_view value) {
    pairs.emplace_back(form_decode(name), form_decode(value));
    return false;
  });
  return pairs;
}

std::optional<std::string> form_value(std::string_view query, std::string_view name) {
  // Only the first pair with the name counts; the values before it are not decoded.
  std::optional<std::string> found;
  each_form_pair(query, [&](std::string_view key, std::string_view value) {
    if (form_decode(key) != name) return false;
    found = form_decode(value);
    return true;
  });
  return found;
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

namespace {

// What an epoll event points at.
enum class Kind { listener, wake, reading, sending };
struct Polled {
  Kind kind;
};

// The most of a body sent to one connection in one turn of the loop. A reader that takes the
// bytes as fast as they come would otherwise hold the loop for the whole file: a request arriving
// meanwhile, a seek's short range, waited for its end, and bodies going out together did not take
// turns. Larger steps gave nothing in the benchmark; much smaller ones cost calls.
constexpr std::size_t kSendStep = 512 * 1024;

// A send_file answer still going out: the head, then a stretch of a file.
struct Transfer : Polled {
  base::UniqueFd sock;
  std::string head;
  std::size_t head_sent = 0;
  base::UniqueFd file;
  off_t offset = 0;
  std::uint64_t left = 0;
  std::function<void()> done;
  std::list<std::unique_ptr<Transfer>>::iterator where;  // in the loop's list, once adopted

  bool closed = false;

  Transfer() : Polled{Kind::sending} {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    // The close sends the FIN, behind the corked tail in its last segment; a shutdown first
    // would cost a call and a packet of its own (the descriptor is close-on-exec, never shared
    // for longer than a child's start).
    sock.reset();
    file.reset();
    if (done) done();
  }

  // blocked: the socket is full, or this turn's step of the body is sent.
  enum class Step { finished, blocked, failed };
  // Sends what the socket takes now, at most one step of the body.
  Step advance() {
    while (head_sent < head.size()) {
      const int more = left > 0 ? MSG_MORE : 0;
      ssize_t n = ::send(sock.get(), head.data() + head_sent, head.size() - head_sent, MSG_NOSIGNAL | MSG_DONTWAIT | more);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::blocked;
      if (n <= 0) return Step::failed;
      head_sent += static_cast<std::size_t>(n);
    }
    std::size_t step = kSendStep;
    while (left > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, step));
      ssize_t n = ::sendfile(sock.get(), file.get(), &offset, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::blocked;
      // A file cut short since its length was read ends the answer early; the peer sees the gap.
      if (n <= 0) return Step::failed;
      left -= static_cast<std::uint64_t>(n);
      step -= static_cast<std::size_t>(n);
      // Less than asked: the send buffer is full, and asking again now mostly meets EAGAIN. The
      // loop comes back once the peer has made room (or the next call sees the file's end).
      // The step sent: the loop goes round the others first (the socket is still writable).
      if (left > 0 && (static_cast<std::size_t>(n) < want || step == 0)) return Step::blocked;
    }
    return Step::finished;
  }
};

void block_pipe_signal() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// A thread sending long bodies handed over by the polling thread, a step of each in turn, so
// several readers are served on several cores while the polling thread stays free for requests.
struct Sender {
  base::UniqueFd epoll;
  base::UniqueFd wake;  // an eventfd: a transfer was handed over, or the sender stops
  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> handed;
  bool stopping = false;
  std::atomic<std::size_t> held{0};  // transfers handed over and not yet done
  std::atomic<std::size_t>* bodies = nullptr;  // the server's count of bodies going out
  std::thread thread;

  Sender() = default;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { stop(); }

  void poke() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
  }

  void take(std::unique_ptr<Transfer> transfer) {
    held.fetch_add(1);
    {
      std::lock_guard lock(mutex);
      handed.push_back(std::move(transfer));
    }
    poke();
  }

  // Drops what it still sends; the transfers' `done` run on its thread.
  void stop() {
    if (!thread.joinable()) return;
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    poke();
    thread.join();
  }

  void run() {
    block_pipe_signal();
    std::list<std::unique_ptr<Transfer>> sending, done;
    Polled wake_tag{Kind::wake};
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &wake_tag;
    ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &ev);
    epoll_event events[64];
    for (bool going = true; going;) {
      const int n = ::epoll_wait(epoll.get(), events, 64, -1);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n && going; ++i) {
        auto* polled = static_cast<Polled*>(events[i].data.ptr);
        if (polled->kind == Kind::wake) {
          going = take_handed(sending);
          continue;
        }
        auto* t = static_cast<Transfer*>(polled);
        if (t->closed || t->advance() == Transfer::Step::blocked) continue;
        // Out of epoll before the close: a child started meanwhile may hold the socket a
        // moment longer, and its events must not reach a freed transfer.
        ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, t->sock.get(), nullptr);
        t->closed = true;
        done.splice(done.end(), sending, t->where);
        held.fetch_sub(1);
        bodies->fetch_sub(1);
      }
      done.clear();
    }
    for (auto& t : sending) ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, t->sock.get(), nullptr);
    sending.clear();
    std::vector<std::unique_ptr<Transfer>> left;
    std::lock_guard lock(mutex);
    left.swap(handed);
  }

 private:
  // Polls the transfers handed over; false when the sender stops.
  bool take_handed(std::list<std::unique_ptr<Transfer>>& sending) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t r = ::read(wake.get(), &count, sizeof count);
    std::vector<std::unique_ptr<Transfer>> fresh;
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
      fresh.swap(handed);
    }
    for (auto& t : fresh) {
      Transfer* raw = t.get();
      sending.push_back(std::move(t));
      raw->where = std::prev(sending.end());
      // Level-triggered, as on the polling thread.
      epoll_event out{};
      out.events = EPOLLOUT;
      out.data.ptr = raw;
      ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, raw->sock.get(), &out);
    }
    return true;
  }
};

}  // namespace

// One polling thread's own descriptors and hand-over lists.
struct LoopbackTurn {
  base::UniqueFd epoll;
  base::UniqueFd wake;  // an eventfd: a transfer was handed over, or the server stops
  std::vector<std::unique_ptr<Transfer>> handed;  // for it to take up, under the loop's mutex
  // Transfers handed over by a handler running on this thread: taken up as soon as the handler
  // returns, without waking the thread through the eventfd.
  std::vector<std::unique_ptr<Transfer>> local;

  void poke() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
  }
};

namespace {
// The polling thread this code runs on, if any, and the server it polls for.
thread_local const LoopbackLoop* t_loop = nullptr;
thread_local LoopbackTurn* t_turn = nullptr;
}  // namespace

// The server's state shared by its threads, its owner and the requests it handed out.
struct LoopbackLoop {
  LoopbackLimits limits;
  base::UniqueFd listener;
  std::weak_ptr<LoopbackLoop> self;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<LoopbackRequest> queue;
  std::shared_ptr<std::function<void(LoopbackRequest)>> handler;  // set once by serve()
  bool stopping = false;

  // The polling threads' own parts (the limits' polling_threads), set before they start.
  std::vector<std::unique_ptr<LoopbackTurn>> turns;
  // Transfers from their first byte until the loop is done with them: counted before the head
  // goes out, so a request that follows it on another connection already sees it. Places taken
  // for bodies (take_body_place) count from the moment they are taken.
  std::atomic<std::size_t> sending{0};
  // Threads for long bodies (the limits' sending_threads), set before the loop starts.
  std::vector<std::unique_ptr<Sender>> senders;

  bool on_polling_thread() const { return t_loop == this; }

  void poke_all() {
    for (auto& turn : turns) turn->poke();
  }

  // Leaves `transfer` untouched (for its owner to drop) when the server stops.
  bool hand_over(std::unique_ptr<Transfer>& transfer) {
    if (on_polling_thread()) {
      t_turn->local.push_back(std::move(transfer));
      return true;
    }
    LoopbackTurn& turn = *turns.front();
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
      turn.handed.push_back(std::move(transfer));
    }
    turn.poke();
    return true;
  }
};

LoopbackRequest::LoopbackRequest(RequestHead head, std::string body, base::UniqueFd connection,
                                 std::weak_ptr<LoopbackLoop> loop, std::chrono::milliseconds write_timeout)
    : m_head(std::move(head)),
      m_body(std::move(body)),
      m_fd(std::move(connection)),
      m_loop(std::move(loop)),
      m_write_timeout(write_timeout) {}

LoopbackRequest::LoopbackRequest(LoopbackRequest&& other) noexcept
    : m_head(std::move(other.m_head)),
      m_body(std::move(other.m_body)),
      m_fd(std::move(other.m_fd)),
      m_loop(std::move(other.m_loop)),
      m_write_timeout(other.m_write_timeout),
      m_started(other.m_started),
      m_timeout_set(other.m_timeout_set),
      m_timeout_applied(other.m_timeout_applied),
      m_body_place(std::exchange(other.m_body_place, false)) {}

LoopbackRequest& LoopbackRequest::operator=(LoopbackRequest&& other) noexcept {
  if (this == &other) return *this;
  give_back_place();
  m_head = std::move(other.m_head);
  m_body = std::move(other.m_body);
  m_fd = std::move(other.m_fd);
  m_loop = std::move(other.m_loop);
  m_write_timeout = other.m_write_timeout;
  m_started = other.m_started;
  m_timeout_set = other.m_timeout_set;
  m_timeout_applied = other.m_timeout_applied;
  m_body_place = std::exchange(other.m_body_place, false);
  return *this;
}

LoopbackRequest::~LoopbackRequest() {
  give_back_place();
  // Send our FIN before closing, so a peer still reading gets the whole answer.
  if (m_fd) ::shutdown(m_fd.get(), SHUT_WR);
}

void LoopbackRequest::give_back_place() {
  if (!std::exchange(m_body_place, false)) return;
  if (auto loop = m_loop.lock()) loop->sending.fetch_sub(1);
}

std::size_t LoopbackRequest::bodies_going_out() const {
  auto loop = m_loop.lock();
  return loop ? loop->sending.load() : 0;
}

bool LoopbackRequest::take_body_place(std::size_t most) {
  if (m_body_place) return true;
  auto loop = m_loop.lock();
  if (!loop) return false;
  std::size_t now = loop->sending.load();
  do {
    if (now >= most) return false;
  } while (!loop->sending.compare_exchange_weak(now, now + 1));
  m_body_place = true;
  return true;
}

bool LoopbackRequest::send_blocking(std::string_view bytes) {
  if (!m_timeout_set) {
    // Accepted non-blocking for the loop; blocking writes wait, up to the time-out.
    m_timeout_set = true;
    ::fcntl(m_fd.get(), F_SETFL, O_RDWR);
  }
  if (m_write_timeout.count() > 0 && m_timeout_set && !m_timeout_applied) {
    m_timeout_applied = true;
    const auto ms = m_write_timeout.count();
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(m_fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  return send_all(m_fd.get(), bytes);
}

bool LoopbackRequest::start(std::uint16_t status, const Headers& headers) {
  if (m_started || !m_fd) return false;
  auto head = answer_head(status, headers);
  if (!head) return false;
  m_started = true;
  return send_blocking(*head);
}

bool LoopbackRequest::respond(std::uint16_t status, const Headers& headers, std::string_view body) {
  if (find_header(headers, "content-length")) return start(status, headers) && write(body);
  Headers all = headers;
  all.emplace_back("Content-Length", std::to_string(body.size()));
  return start(status, all) && write(body);
}

bool LoopbackRequest::write(std::string_view bytes) {
  if (!m_started || !m_fd) return false;
  return send_blocking(bytes);
}

bool LoopbackRequest::send_file(std::uint16_t status, const Headers& headers, base::UniqueFd file,
                                std::uint64_t offset, std::uint64_t length, std::function<void()> done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->done = std::move(done);  // runs whenever the transfer goes, whichever way
  auto head = m_started || !m_fd ? std::nullopt : answer_head(status, headers);
  if (!head) return false;
  m_started = true;
  transfer->sock = std::move(m_fd);
  transfer->head = std::move(*head);
  transfer->file = std::move(file);
  transfer->offset = static_cast<off_t>(offset);
  transfer->left = transfer->file ? length : 0;
  if (m_timeout_set) ::fcntl(transfer->sock.get(), F_SETFL, O_RDWR | O_NONBLOCK);
  // Corked, the head and the body go out in full segments and the last one carries the FIN
  // when the connection closes: a 64 KiB range is two packets, not three.
  auto loop = m_loop.lock();
  if (!loop || !loop->limits.corked) {
    const int one = 1;
    ::setsockopt(transfer->sock.get(), IPPROTO_TCP, TCP_CORK, &one, sizeof one);
  }
  // The place taken beforehand, if any, is the body's now.
  if (!std::exchange(m_body_place, false) && loop) loop->sending.fetch_add(1);
  // The loop's own thread holds SIGPIPE back for good; another thread only meanwhile.
  std::optional<PipeSignalHeld> held;
  if (!loop || !loop->on_polling_thread()) held.emplace();
  const auto step = transfer->advance();
  held.reset();
  if (step == Transfer::Step::blocked && loop && loop->hand_over(transfer)) return true;
  if (loop) loop->sending.fetch_sub(1);
  return step == Transfer::Step::finished;
}

namespace {

using Loop = LoopbackLoop;

// A connection whose request is still arriving.
struct Reading : Polled {
  base::UniqueFd fd;
  std::string buf;
  Clock::time_point head_deadline, deadline;
  bool polled = false;  // registered with epoll
  bool closed = false;
  std::optional<RequestHead> head;
  std::size_t body_at = 0, length = 0;
  std::list<Reading>::iterator where;
};

void answer_error(base::UniqueFd fd, std::uint16_t status) {
  // A short answer on a fresh connection: the empty send buffer takes it at once.
  LoopbackRequest(RequestHead{}, std::string(), std::move(fd)).respond(status, {}, "");
}

class Poller {
 public:
  Poller(std::shared_ptr<Loop> loop, LoopbackTurn& turn)
      : m_loop(std::move(loop)), L(*m_loop), T(turn),
        // Each thread holds its share of the connections still being read.
        m_max_reading(std::max<std::size_t>(1, (L.limits.max_reading + L.turns.size() - 1) / L.turns.size())) {}

  void run() {
    t_loop = &L;
    t_turn = &T;
    // Bodies go out with sendfile, which cannot be told not to raise SIGPIPE: on this thread it
    // stays pending and the write fails with EPIPE, which ends the transfer.
    block_pipe_signal();
    // Every polling thread accepts from the one listening socket; a new connection wakes only
    // one of those waiting.
    add(L.listener.get(), L.turns.size() > 1 ? EPOLLIN | EPOLLEXCLUSIVE : EPOLLIN, &m_listener_tag);
    add(T.wake.get(), EPOLLIN, &m_wake_tag);
    epoll_event events[64];
    for (;;) {
      int n = ::epoll_wait(T.epoll.get(), events, 64, next_timeout());
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        auto* polled = static_cast<Polled*>(events[i].data.ptr);
        switch (polled->kind) {
          case Kind::listener: accept_all(); break;
          case Kind::wake:
            if (!take_handed()) return finish();
            break;
          case Kind::reading: {
            auto* r = static_cast<Reading*>(polled);
            if (!r->closed) feed(*r);
            break;
          }
          case Kind::sending: {
            auto* t = static_cast<Transfer*>(polled);
            if (!t->closed && t->advance() != Transfer::Step::blocked) {
              // Out of epoll before the close: a child started meanwhile may hold the socket
              // open, and epoll would go on reporting it. The object goes after the batch.
              ::epoll_ctl(T.epoll.get(), EPOLL_CTL_DEL, t->sock.get(), nullptr);
              t->closed = true;
              m_done.splice(m_done.end(), m_sending, t->where);
              L.sending.fetch_sub(1);
            }
            break;
          }
        }
      }
      expire();
      m_dead.clear();
      m_done.clear();
    }
    finish();
  }

 private:
  void add(int fd, std::uint32_t events, void* tag) {
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = tag;
    ::epoll_ctl(T.epoll.get(), EPOLL_CTL_ADD, fd, &ev);
  }

  int next_timeout() const {
    if (m_reading.empty()) return -1;
    auto first = Clock::time_point::max();
    for (const auto& r : m_reading) first = std::min(first, r.head ? r.deadline : std::min(r.head_deadline, r.deadline));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count() + 1;
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
  }

  // Out of the list, its descriptor closed; the node lives until the batch of events is over.
  void close_reading(Reading& r) {
    if (r.fd && r.polled) ::epoll_ctl(T.epoll.get(), EPOLL_CTL_DEL, r.fd.get(), nullptr);
    r.fd.reset();
    r.closed = true;
    m_dead.splice(m_dead.end(), m_reading, r.where);
  }

  void expire() {
    const auto now = Clock::now();
    for (auto it = m_reading.begin(); it != m_reading.end();) {
      Reading& r = *it++;
      if (now >= r.deadline || (!r.head && now >= r.head_deadline)) close_reading(r);
    }
  }

  void accept_all() {
    for (int i = 0; i < 64; ++i) {
      base::UniqueFd fd(::accept4(L.listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == ECONNABORTED || errno == EINTR) continue;
        // Out of descriptors: free the oldest reader, or pause a little before trying again.
        if (!m_reading.empty()) {
          close_reading(m_reading.front());
          continue;
        }
        pollfd w{T.wake.get(), POLLIN, 0};
        ::poll(&w, 1, 50);
        return;
      }
      // Full: the oldest connection still being read makes room, so a flood of slow
      // connections cannot shut out a request that arrives whole.
      while (!m_reading.empty() && m_reading.size() >= m_max_reading) close_reading(m_reading.front());
      const auto now = Clock::now();
      Reading& r = m_reading.emplace_back();
      r.kind = Kind::reading;
      r.where = std::prev(m_reading.end());
      r.fd = std::move(fd);
      r.deadline = now + L.limits.read_timeout;
      r.head_deadline = now + std::min(L.limits.head_timeout, L.limits.read_timeout);
      feed(r);
    }
  }

  // Reads what has arrived and acts on it: waits for more, answers an error, or queues.
  void feed(Reading& r) {
    const LoopbackLimits& limits = L.limits;
    char chunk[8192];
    for (;;) {
      ssize_t n = ::recv(r.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!r.polled) {
          r.polled = true;
          add(r.fd.get(), EPOLLIN | EPOLLRDHUP, &r);
        }
        return;
      }
      if (n <= 0) return close_reading(r);
      r.buf.append(chunk, static_cast<std::size_t>(n));

      if (!r.head) {
        const std::size_t end = head_end(r.buf);
        if (end == std::string::npos) {
          if (r.buf.size() > limits.max_head_bytes) return refuse(r, 431);
          continue;
        }
        if (end > limits.max_head_bytes) return refuse(r, 431);
        auto head = parse_request_head(std::string_view(r.buf).substr(0, end));
        if (!head) return refuse(r, head.error());
        if (find_header(head->headers, "transfer-encoding")) return refuse(r, 501);
        std::size_t length = 0;
        if (auto value = find_header(head->headers, "content-length")) {
          auto parsed = parse_length(*value);
          if (!parsed) return refuse(r, 400);
          length = *parsed;
        }
        if (length > limits.max_body_bytes) return refuse(r, 413);
        r.body_at = end;
        r.length = length;
        auto expect = find_header(head->headers, "expect");
        r.head = std::move(*head);
        if (r.buf.size() - end < length && expect && base::ascii_iequals(*expect, "100-continue")) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          if (::send(r.fd.get(), kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
              static_cast<ssize_t>(kContinue.size()))
            return close_reading(r);
        }
      }
      if (r.buf.size() - r.body_at >= r.length) return complete(r);
    }
  }

  base::UniqueFd release(Reading& r) {
    if (r.polled) ::epoll_ctl(T.epoll.get(), EPOLL_CTL_DEL, r.fd.get(), nullptr);
    r.polled = false;
    base::UniqueFd fd = std::move(r.fd);
    close_reading(r);
    return fd;
  }

  void refuse(Reading& r, std::uint16_t status) { answer_error(release(r), status); }

  void complete(Reading& r) {
    // Bytes past the body belong to no request: one request per connection.
    std::string body = r.buf.substr(r.body_at, r.length);
    RequestHead head = std::move(*r.head);
    LoopbackRequest request(std::move(head), std::move(body), release(r), L.self, L.limits.write_timeout);
    std::unique_lock lock(L.mutex);
    if (L.stopping) return;
    if (L.handler) {
      auto handler = L.handler;
      lock.unlock();
      (*handler)(std::move(request));
      for (auto& t : T.local) adopt(std::move(t));
      T.local.clear();
      return;
    }
    if (L.queue.size() >= L.limits.max_queued) {
      lock.unlock();
      request.respond(503, {}, "");
      return;
    }
    L.queue.push_back(std::move(request));
    L.changed.notify_all();
  }

  // Takes up the transfers handed over; false when the server stops.
  bool take_handed() {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(T.wake.get(), &count, sizeof count);
    std::vector<std::unique_ptr<Transfer>> handed;
    {
      std::lock_guard lock(L.mutex);
      if (L.stopping) return false;
      handed.swap(T.handed);
    }
    for (auto& t : handed) adopt(std::move(t));
    return true;
  }

  void adopt(std::unique_ptr<Transfer> t) {
    // A long body goes to the sending thread holding the fewest; short ones stay, so a range
    // costs no hand-over.
    if (!L.senders.empty() && t->left > kSendStep) {
      Sender* least = L.senders.front().get();
      for (const auto& s : L.senders)
        if (s->held.load() < least->held.load()) least = s.get();
      least->take(std::move(t));
      return;
    }
    Transfer* raw = t.get();
    m_sending.push_back(std::move(t));
    raw->where = std::prev(m_sending.end());
    // Level-triggered: a peer that pauses reading costs nothing until it reads again.
    add(raw->sock.get(), EPOLLOUT, raw);
  }

  void finish() {
    for (auto& r : m_reading) r.fd.reset();
    m_reading.clear();
    m_dead.clear();
    m_sending.clear();
    m_done.clear();
    std::vector<std::unique_ptr<Transfer>> handed;
    std::lock_guard lock(L.mutex);
    handed.swap(T.handed);
  }

  std::shared_ptr<Loop> m_loop;
  Loop& L;
  LoopbackTurn& T;
  const std::size_t m_max_reading;
  Polled m_listener_tag{Kind::listener}, m_wake_tag{Kind::wake};
  std::list<Reading> m_reading, m_dead;
  std::list<std::unique_ptr<Transfer>> m_sending, m_done;
};

}  // namespace

struct LoopbackServer::Impl {
  std::shared_ptr<Loop> loop = std::make_shared<Loop>();
  std::uint16_t port = 0;
  bool v6 = false;
  std::vector<std::thread> threads;

  ~Impl() {
    {
      std::lock_guard lock(loop->mutex);
      loop->stopping = true;
    }
    loop->poke_all();
    for (auto& thread : threads)
      if (thread.joinable()) thread.join();
    // Only the polling threads hand bodies to the senders: stopped after them.
    for (auto& sender : loop->senders) sender->stop();
    loop->listener.reset();
    std::deque<LoopbackRequest> dropped;
    std::lock_guard lock(loop->mutex);
    dropped.swap(loop->queue);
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
  std::lock_guard lock(m->loop->mutex);
  return m->loop->queue.size();
}

std::optional<LoopbackRequest> LoopbackServer::next(std::chrono::milliseconds wait) {
  if (!m) return std::nullopt;
  Loop& loop = *m->loop;
  std::unique_lock lock(loop.mutex);
  if (!loop.changed.wait_for(lock, wait, [&] { return !loop.queue.empty(); })) return std::nullopt;
  LoopbackRequest request = std::move(loop.queue.front());
  loop.queue.pop_front();
  return request;
}

void LoopbackServer::serve(std::function<void(LoopbackRequest)> handler) {
  if (!m) return;
  auto shared = std::make_shared<std::function<void(LoopbackRequest)>>(std::move(handler));
  std::deque<LoopbackRequest> waiting;
  {
    std::lock_guard lock(m->loop->mutex);
    m->loop->handler = shared;
    waiting.swap(m->loop->queue);
  }
  for (auto& request : waiting) (*shared)(std::move(request));
}

namespace {

// The listening socket of one loopback family, bound to `port` (0: chosen by the system).
std::expected<std::uint16_t, std::string> bind_listener(base::UniqueFd& listener, bool v6, std::uint16_t port) {
  auto fail = [](const char* what) { return std::unexpected(std::string(what) + ": " + std::strerror(errno)); };
  listener.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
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
  if (::listen(listener.get(), 512) != 0) return fail("listen");
  if (::getsockname(listener.get(), addr, &len) != 0) return fail("getsockname");
  return ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                  : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

}  // namespace

std::expected<LoopbackServer, std::string> LoopbackServer::start(bool v6, std::uint16_t port,
                                                                 const LoopbackLimits& limits) {
  auto fail = [](const char* what) { return std::unexpected(std::string(what) + ": " + std::strerror(errno)); };
  auto impl = std::make_unique<LoopbackServer::Impl>();
  Loop& loop = *impl->loop;
  loop.limits = limits;
  loop.self = impl->loop;
  for (std::size_t i = 0; i < std::max<std::size_t>(1, limits.polling_threads); ++i) {
    auto turn = std::make_unique<LoopbackTurn>();
    turn->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!turn->wake) return fail("eventfd");
    turn->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!turn->epoll) return fail("epoll");
    loop.turns.push_back(std::move(turn));
  }
  auto bound = bind_listener(loop.listener, v6, port);
  if (!bound) return std::unexpected(bound.error());
  const int one = 1;
  // Accepted connections take the option over from the listening socket.
  if (limits.corked && ::setsockopt(loop.listener.get(), IPPROTO_TCP, TCP_CORK, &one, sizeof one) != 0)
    return fail("setsockopt");
  impl->port = *bound;
  impl->v6 = v6;
  for (std::size_t i = 0; i < limits.sending_threads; ++i) {
    auto sender = std::make_unique<Sender>();
    sender->bodies = &loop.sending;
    sender->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!sender->wake) return fail("eventfd");
    sender->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!sender->epoll) return fail("epoll");
    try {
      sender->thread = std::thread([s = sender.get()] { s->run(); });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("thread: ") + e.what());
    }
    loop.senders.push_back(std::move(sender));
  }
  try {
    for (auto& turn : loop.turns)
      impl->threads.emplace_back([loop = impl->loop, turn = turn.get()] { Poller(loop, *turn).run(); });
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

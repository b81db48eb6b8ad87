#include "clips/media_server.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/child.h"
#include "base/random.h"
#include "base/text.h"
#include "clips/allowed_media.h"
#include "clips/library.h"
#include "net/url.h"

namespace zentoria::clips {

namespace fs = std::filesystem;

OnceText::~OnceText() { delete m_text.load(); }

bool OnceText::set(std::string text) {
  auto* fresh = new std::string(std::move(text));
  const std::string* expected = nullptr;
  if (m_text.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

std::optional<std::string> OnceText::get() const {
  const std::string* text = m_text.load(std::memory_order_acquire);
  if (!text) return std::nullopt;
  return *text;
}

namespace {

// Digits with at most one leading "+", within 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

using net::Headers;

Headers common_headers(std::string_view content_type) {
  return {{"Content-Type", std::string(content_type)},
          {"Accept-Ranges", "bytes"},
          {"Cache-Control", "no-store"},
          {"Access-Control-Allow-Origin", "*"}};
}

void answer_empty(net::LoopbackRequest& request, std::uint16_t status, const Headers& headers = {}) {
  request.respond(status, headers, "");
}

// May the canonical path be served: inside the projects folder or allowed at run time.
bool servable(const fs::path& canonical, const fs::path& root) {
  return path_inside(canonical, root) || ALLOWED_MEDIA.holds(canonical);
}

// Opens the checked path without following a link swapped in since, and checks the open file
// itself: a regular file that still lies where it may be served.
base::UniqueFd open_checked(const fs::path& canonical, const fs::path& root, struct stat& st) {
  base::UniqueFd fd(::open(canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::error_code ec;
  const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd.get()), ec);
  if (ec || !servable(real, root)) return {};
  return fd;
}

void stream_body(net::LoopbackRequest& request, int fd, std::uint64_t length) {
  static constexpr std::size_t kChunk = 64 * 1024;
  auto buffer = std::make_unique<char[]>(kChunk);
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk));
    ssize_t n = ::read(fd, buffer.get(), want);
    if (n < 0 && errno == EINTR) continue;
    // A file cut short since its length was read ends the answer early; the peer sees the gap.
    if (n <= 0) return;
    if (!request.write(std::string_view(buffer.get(), static_cast<std::size_t>(n)))) return;
    length -= static_cast<std::uint64_t>(n);
  }
}

void serve_checked(net::LoopbackRequest& request, const std::string& token, const fs::path& root) {
  const bool head = request.method() == "HEAD";
  if (!head && request.method() != "GET") return answer_empty(request, 405);

  auto url = net::parse_url("http://127.0.0.1" + request.target());
  if (!url) return answer_empty(request, 404);
  std::string_view path = net::target_path(url->path_and_query);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!same_token(path, token)) return answer_empty(request, 404);

  auto requested = net::form_value(net::target_query(url->path_and_query), "p");
  if (!requested) return answer_empty(request, 404);

  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(*requested), ec);
  if (ec || canonical.empty() || !servable(canonical, root)) return answer_empty(request, 404);
  if (!fs::is_regular_file(canonical, ec)) return answer_empty(request, 404);

  struct stat st {};
  base::UniqueFd fd = open_checked(canonical, root, st);
  if (!fd) return answer_empty(request, 404);
  const std::uint64_t length = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;

  Headers headers = common_headers(media_content_type(canonical));
  std::uint16_t status = 200;
  std::uint64_t declared = length;
  if (auto range_value = request.header("Range")) {
    auto range = parse_media_range(*range_value, length);
    if (!range)
      return answer_empty(request, 416, {{"Content-Range", "bytes */" + std::to_string(length)}});
    status = 206;
    headers.emplace_back("Content-Range", "bytes " + std::to_string(range->start) + "-" +
                                              std::to_string(range->end) + "/" + std::to_string(length));
    declared = range->end - range->start + 1;
    if (range->start > 0 && ::lseek(fd.get(), static_cast<off_t>(range->start), SEEK_SET) < 0)
      return answer_empty(request, 500);
  }
  headers.emplace_back("Content-Length", std::to_string(declared));
  if (!request.start(status, headers) || head) return;
  stream_body(request, fd.get(), declared);
}

// Counts a request thread while it runs.
class SlotGuard {
 public:
  explicit SlotGuard(std::shared_ptr<std::atomic<std::size_t>> active) : m_active(std::move(active)) {}
  SlotGuard(SlotGuard&&) = default;
  ~SlotGuard() {
    if (m_active) m_active->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> m_active;
};

}  // namespace

std::optional<ByteRange> parse_media_range(std::string_view value, std::uint64_t length) {
  value = base::trim(value);
  if (value.size() < 6 || value.substr(0, 6) != "bytes=") return std::nullopt;
  std::string_view wanted = value.substr(6);
  wanted = base::trim(wanted.substr(0, wanted.find(',')));
  const std::size_t dash = wanted.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = wanted.substr(0, dash), last = wanted.substr(dash + 1);
  if (length == 0) return std::nullopt;

  ByteRange r;
  if (!first.empty()) {
    auto a = parse_u64(first);
    if (!a) return std::nullopt;
    r.start = *a;
    r.end = length - 1;
    if (!last.empty()) {
      auto b = parse_u64(last);
      if (!b) return std::nullopt;
      r.end = std::min(*b, length - 1);
    }
  } else {
    if (last.empty()) return std::nullopt;
    auto n = parse_u64(last);
    if (!n || *n == 0) return std::nullopt;
    r.start = *n >= length ? 0 : length - *n;
    r.end = length - 1;
  }
  if (r.end < r.start) return std::nullopt;
  return r;
}

std::string_view media_content_type(const fs::path& file) {
  static constexpr std::string_view kDefault = "application/octet-stream";
  const std::string ext = file.extension().string();
  if (ext.size() < 2 || !base::valid_utf8(ext)) return kDefault;
  const std::string lower = base::ascii_lower(std::string_view(ext).substr(1));
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {"webm", "video/webm"},      {"mp4", "video/mp4"},  {"m4v", "video/mp4"},   {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"}, {"m4a", "audio/mp4"},  {"mp3", "audio/mpeg"},  {"wav", "audio/wav"},
  };
  for (const auto& t : kTypes)
    if (t.ext == lower) return t.type;
  return kDefault;
}

bool path_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // the empty last element of a trailing "/"
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return !root.empty();
}

bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size() || token.empty()) return false;
  return sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string new_media_token() { return base::random_hex(16).value_or(""); }

void serve_media(net::LoopbackRequest request, const std::string& token, const fs::path& root) {
  // A request thread must never take the process down.
  try {
    serve_checked(request, token, root);
  } catch (...) {
    if (!request.answered()) answer_empty(request, 500);
  }
}

void media_server_loop(MediaServer state, std::stop_token stop) {
  using namespace std::chrono_literals;
  // Without a way to stop, waits are long; with one, short enough to notice a stop soon.
  const auto wait = stop.stop_possible() ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1h);
  auto active = std::make_shared<std::atomic<std::size_t>>(0);
  while (!stop.stop_requested()) {
    auto request = state.server.next(wait);
    if (!request) continue;
    if (active->load() >= state.max_active) {
      request->respond(503, {}, "");
      continue;
    }
    active->fetch_add(1);
    auto held = std::make_shared<net::LoopbackRequest>(std::move(*request));
    try {
      std::thread([held, token = state.token, root = state.root, guard = SlotGuard(active)]() mutable {
        serve_media(std::move(*held), token, root);
      }).detach();
    } catch (const std::system_error&) {
      // The guard went with the thread's state and gave its slot back.
      held->respond(503, {}, "");
    }
  }
}

bool start_media_server(const fs::path& data_dir) {
  static std::mutex start_mutex;
  std::lock_guard lock(start_mutex);
  if (MEDIA_BASE.get()) return false;
  auto server = net::bind_loopback();
  if (!server) return false;
  const std::uint16_t port = server->port();
  if (port == 0) return false;
  std::string token = new_media_token();
  if (token.empty()) return false;
  const fs::path built = projects_dir(data_dir);
  std::error_code ec;
  fs::path root = fs::canonical(built, ec);
  if (ec) root = built;
  MEDIA_BASE.set("http://127.0.0.1:" + std::to_string(port) + "/" + token);
  MediaServer state{std::move(*server), std::move(token), std::move(root)};
  std::thread([state = std::move(state)]() mutable { media_server_loop(std::move(state)); }).detach();
  return true;
}

}  // namespace zentoria::clips

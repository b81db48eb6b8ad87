#include "clips/media_server.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/child.h"
#include "base/random.h"
#include "base/text.h"
#include "base/worker_pool.h"
#include "clips/allowed_media.h"
#include "clips/library.h"
#include "shell/local_file.h"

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
  Headers headers;
  headers.reserve(6);  // with the range and the length added below
  headers.emplace_back("Content-Type", std::string(content_type));
  headers.emplace_back("Accept-Ranges", "bytes");
  headers.emplace_back("Cache-Control", "no-store");
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  return headers;
}

// The type by the extension of a file's last name, read in place (a request builds no path).
std::string_view content_type_of_name(std::string_view name) {
  static constexpr std::string_view kDefault = "application/octet-stream";
  // As a path reads it: a name that starts with its only dot has no extension.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return kDefault;
  const std::string_view ext = name.substr(dot + 1);
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {"webm", "video/webm"},      {"mp4", "video/mp4"},  {"m4v", "video/mp4"},   {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"}, {"m4a", "audio/mp4"},  {"mp3", "audio/mpeg"},  {"wav", "audio/wav"},
  };
  for (const auto& t : kTypes)
    if (base::ascii_iequals(ext, t.ext)) return t.type;
  return kDefault;
}

void answer_empty(net::LoopbackRequest& request, std::uint16_t status, const Headers& headers = {}) {
  request.respond(status, headers, "");
}

// The root once, as plain text without a trailing "/", so each request compares text.
std::string root_text(const fs::path& root) {
  std::string text = root.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// `path` (canonical) lies below the root as root_text gives it, component by component.
bool inside_root(std::string_view path, std::string_view root) {
  if (root.empty()) return false;
  if (root == "/") return path.starts_with('/');
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

// May the canonical path be served: inside the projects folder or allowed at run time.
bool servable(const std::string& canonical, std::string_view root) {
  return inside_root(canonical, root) || ALLOWED_MEDIA.holds(fs::path(canonical));
}

// The projects folder: its text and, once it can be opened, a descriptor of it. Shared by the
// server's polling threads.
struct ServeRoot {
  std::string text;
  std::atomic<int> dir{-1};

  explicit ServeRoot(std::string root) : text(std::move(root)) {}
  ~ServeRoot() {
    if (dir >= 0) ::close(dir);
  }
  ServeRoot(const ServeRoot&) = delete;
  ServeRoot& operator=(const ServeRoot&) = delete;

  // The folder's descriptor, opened on first use (the folder may come later) and only when it
  // really is the canonical folder the text names.
  int fd() {
    int known = dir.load(std::memory_order_acquire);
    if (known >= 0 || text.empty()) return known;
    base::UniqueFd at(::open(text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at || shell::descriptor_path(at.get()) != text) return -1;
    // Another thread may have opened it meanwhile: the first one kept is used by all.
    if (dir.compare_exchange_strong(known, at.get(), std::memory_order_acq_rel)) return at.release();
    return known;
  }
};

// A file below the projects folder opened in one call: the kernel walks the path from the
// folder's descriptor and refuses any link, any step out of it and any other file system, so
// what it opens is a plain path below the root and its name is its canonical name. Anything
// else (a link, a file allowed elsewhere, an old kernel) is left to the full check.
base::UniqueFd open_below_root(const std::string& requested, ServeRoot& root, struct stat& st) {
  const std::string& text = root.text;
  if (text.size() < 2 || requested.size() <= text.size() + 1 || !requested.starts_with(text) ||
      requested[text.size()] != '/')
    return {};
  const int dir = root.fd();
  if (dir < 0) return {};
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  const char* rel = requested.c_str() + text.size() + 1;
  base::UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, dir, rel, &how, sizeof how)));
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return fd;
}

// Answers the request. A body goes out through the server's loop.
void serve_checked(net::LoopbackRequest& request, const std::string& token, ServeRoot& serve_root) {
  const std::string_view root = serve_root.text;
  const bool head = request.method() == "HEAD";
  if (!head && request.method() != "GET") return answer_empty(request, 405);

  // Read in place: the page asks for "/{token}?p=..." and nothing else is ever served, so the
  // target needs no URL parser (no dot segments, no absolute form).
  const std::string& target = request.target();
  if (!target.starts_with('/')) return answer_empty(request, 404);
  std::string_view path = net::target_path(target);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!same_token(path, token)) return answer_empty(request, 404);

  auto requested = net::form_value(net::target_query(target), "p");
  if (!requested) return answer_empty(request, 404);

  struct stat st {};
  base::UniqueFd fd = open_below_root(*requested, serve_root, st);
  std::optional<std::string> canonical;
  if (!fd) {
    // The full checks of the local-file scheme: a folder or any other kind is refused before it
    // is opened, and the open descriptor itself must still be servable.
    auto opened = shell::open_local_file(*requested, [&](const std::string& real) { return servable(real, root); });
    if (!opened.fd) return answer_empty(request, 404);
    fd = std::move(opened.fd);
    st = opened.st;
    canonical = std::move(opened.path);
  }
  const std::string_view name = canonical ? std::string_view(*canonical) : std::string_view(*requested);
  const std::uint64_t length = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;

  // The type depends on the last name alone: no path of every component to build.
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  Headers headers = common_headers(content_type_of_name(last));
  std::uint16_t status = 200;
  std::uint64_t start = 0, declared = length;
  if (auto range_value = request.header("Range")) {
    auto range = parse_media_range(*range_value, length);
    if (!range)
      return answer_empty(request, 416, {{"Content-Range", "bytes */" + std::to_string(length)}});
    status = 206;
    headers.emplace_back("Content-Range", "bytes " + std::to_string(range->start) + "-" +
                                              std::to_string(range->end) + "/" + std::to_string(length));
    start = range->start;
    declared = range->end - range->start + 1;
    if (start > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return answer_empty(request, 500);
  }
  headers.emplace_back("Content-Length", std::to_string(declared));
  if (head) {
    request.start(status, headers);
    return;
  }
  request.send_file(status, headers, std::move(fd), start, declared);
}

void serve_with(net::LoopbackRequest request, const std::string& token, ServeRoot& root) {
  // Serving must never take the process down.
  try {
    serve_checked(request, token, root);
  } catch (...) {
    if (!request.answered()) answer_empty(request, 500);
  }
}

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

std::string_view media_content_type(const fs::path& file) { return content_type_of_name(file.filename().native()); }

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
  ServeRoot serve_root(root_text(root));
  serve_with(std::move(request), token, serve_root);
}

void media_server_loop(MediaServer state, std::stop_token stop) {
  // Requests are answered on the server's polling threads as soon as they are read: no hand-over
  // between threads. Bodies still going out count against the cap until they end.
  auto root = std::make_shared<ServeRoot>(root_text(state.root));
  state.server.serve([root, max = state.max_active, token = state.token](net::LoopbackRequest request) {
    // The place is held from here, so two polling threads never both take the last one.
    if (!request.take_body_place(max)) {
      request.respond(503, {}, "");
      return;
    }
    serve_with(std::move(request), token, *root);
  });
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  stopped.wait(lock, stop, [] { return false; });
}

net::LoopbackLimits media_server_limits() {
  net::LoopbackLimits limits;
  limits.sending_threads = kMediaSendingThreads;
  limits.polling_threads = kMediaPollingThreads;
  // Every answer ends with its connection, and none takes a body.
  limits.corked = true;
  return limits;
}

bool start_media_server(const fs::path& data_dir) {
  static std::mutex start_mutex;
  std::lock_guard lock(start_mutex);
  if (MEDIA_BASE.get()) return false;
  net::LoopbackLimits limits = media_server_limits();
#ifdef ZENTORIA_AUTOMATION
  // Tests shorten the blocking writes' time-out to show that paused bodies outlive it.
  if (const char* ms = std::getenv("ZENTORIA_MEDIA_SEND_TIMEOUT_MS"); ms && std::atoi(ms) > 0)
    limits.write_timeout = std::chrono::milliseconds(std::atoi(ms));
#endif
  auto server = net::bind_loopback(limits);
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
  std::thread([state = std::move(state)]() mutable {
    base::run_caught("serveur de médias", [&] { media_server_loop(std::move(state)); });
  }).detach();
  return true;
}

}  // namespace zentoria::clips

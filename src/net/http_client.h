#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentoria::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Largest answer body kept in memory by default: far above any JSON the service sends.
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order after the client's own `user-agent`; names as given.
  Headers headers;
  // Sent as is (with `content-length`); nullopt sends no body. No `content-type` is added.
  std::optional<std::string> body;
  // A body read from a file instead (reopened on each redirect); wins over `body`.
  struct FileSlice {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length;  // to the end of the file when absent
  };
  std::optional<FileSlice> body_file;
  // For the whole exchange, redirects included.
  std::chrono::milliseconds timeout{30000};
  bool follow_redirects = true;
  // Redirects followed at most; one more fails with kind `redirect`.
  int max_redirects = 10;
  // Only the caller's headers and what HTTP itself needs (no user-agent, no accept): for
  // addresses outside the service that must see nothing else.
  bool bare = false;
  // Receives the answer body piece by piece instead of HttpResponse::body; returning false aborts
  // the transfer (an HttpError of kind `aborted`).
  std::function<bool(std::string_view)> on_body;
  // Most body bytes kept in HttpResponse::body; one more ends the transfer as it arrives (kind
  // `too_large`, "réponse trop volumineuse"). Not applied to `on_body`, whose owner counts.
  std::size_t max_body = kMaxAnswerBytes;
  // Called once with the status and headers of the answer whose body follows, before its first
  // byte reaches `on_body`; returning false aborts the transfer (kind `aborted`).
  std::function<bool(std::uint16_t, const Headers&)> on_headers;
  // Called now and then with (bytes sent, bytes to send); returning false aborts the transfer.
  std::function<bool(std::uint64_t, std::uint64_t)> on_upload_progress;
  // Asked about once a second, also while nothing moves; returning false aborts the transfer
  // (kind `aborted`): a cancel reaches a stalled exchange too.
  std::function<bool()> proceed;
  // Slower than this many bytes a second over `low_speed_time` ends the exchange (kind `timeout`);
  // 0 for none. A stalled host is given up long before the whole-exchange time-out.
  std::uint32_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // Ends the exchange as soon as the final answer's head has arrived; its body is never read.
  bool head_only = false;
};

struct HttpResponse {
  std::uint16_t status = 0;
  Headers headers;     // of the last answer, names lowered
  std::string body;    // empty when HttpRequest::on_body took it
  std::string url;     // the address that gave this answer, after redirects

  std::optional<std::string> header(std::string_view name) const;
};

// No whole HTTP answer was obtained.
struct HttpError {
  enum class Kind { resolve, connect, tls, timeout, io, redirect, aborted, too_large, other };
  Kind kind = Kind::other;
  // A short name of the failure kind, e.g. "délai dépassé"; never holds a header value.
  std::string message;
  // The answer's status when the failure came after its status line (a cut or stalled body); 0 when
  // no status line was read.
  std::uint16_t status = 0;
};

// One blocking request on its own libcurl easy handle; safe from any thread, never on the main one.
//
// Redirects are followed by hand (at most `max_redirects`): only to https, or to a loopback http address when
// the request itself went to one; the `authorization` header is dropped as soon as the scheme,
// host or port changes; 303 (and 301/302 after a POST) continue as GET without a body. An empty
// `Expect:` is always sent; no `content-type` is sent unless given. A header holding CR, LF or NUL is refused (kind `other`) before
// anything is sent. Trust: the system store; builds with ZENTORIA_TEST_CA also trust that
// certificate.
std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request);

// True for http(s)://127.0.0.1…, [::1] and localhost.
bool is_loopback_url(std::string_view url);

}  // namespace zentoria::net

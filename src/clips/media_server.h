#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/loopback_server.h"

namespace zentoria::clips {

// Text set at most once per process, then only read.
class OnceText {
 public:
  constexpr OnceText() = default;
  ~OnceText();
  OnceText(const OnceText&) = delete;
  OnceText& operator=(const OnceText&) = delete;

  // False (and nothing changes) when it was set already.
  bool set(std::string text);
  // Nothing until set.
  std::optional<std::string> get() const;

 private:
  std::atomic<const std::string*> m_text{nullptr};
};

// "http://127.0.0.1:{port}/{token}" of the running media server.
inline OnceText MEDIA_BASE;

// Answers going out at once, bodies included; more requests are answered 503. Media elements
// fetch a few ranges at a time and the web view caps connections per host, so this is never
// reached in normal use.
constexpr std::size_t kMaxMediaRequests = 32;

// Threads sending long bodies (whole files, a video's open range) beside the server's loop, a
// body each for up to four readers at once: one thread for several fast readers spent its time
// waiting on each in turn. The loop stays free for requests and seeks' short ranges.
constexpr std::size_t kMediaSendingThreads = 4;

// Threads reading requests and sending ranges: with one, a few readers asking for short ranges
// kept it busy on its core while they waited.
constexpr std::size_t kMediaPollingThreads = 2;

// The loopback server's limits for the media server: its threads, its connections corked.
net::LoopbackLimits media_server_limits();

struct MediaServer {
  net::LoopbackServer server;
  std::string token;              // 32 lowercase hex digits
  std::filesystem::path root;     // canonical projects folder
  std::size_t max_active = kMaxMediaRequests;
};

// Serves requests until `stop` is requested (never, by default), each answered on one of the
// server's own threads as soon as it is read; bodies go out from that loop (long ones from the server's
// sending threads, when it has some), without a time limit while the peer keeps the connection
// (a paused video reads again when it resumes). The server closes when it returns.
void media_server_loop(MediaServer state, std::stop_token stop = {});

// Answers one request (GET or HEAD of "/{token}?p={path}") with the file, a range of it, or
// an error status.
void serve_media(net::LoopbackRequest request, const std::string& token, const std::filesystem::path& root);

// The set-up step's start, once per process: binds 127.0.0.1 on a free port, draws the token,
// sets MEDIA_BASE and starts the accept thread over the canonical projects folder of
// `data_dir`. False, silently, when it was started before or cannot bind. Throws
// std::system_error when the thread cannot be created.
bool start_media_server(const std::filesystem::path& data_dir);

// Pieces of the answer, exposed for tests.

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
};

// The first range of a Range value over a file of `length` bytes; nothing when it is malformed
// or cannot be satisfied.
std::optional<ByteRange> parse_media_range(std::string_view value, std::uint64_t length);

// The content type by the file name's extension, letter case ignored.
std::string_view media_content_type(const std::filesystem::path& file);

// `path` lies below `root` (both canonical), compared component by component.
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// Byte-for-byte equality whose time does not depend on where the texts differ.
bool same_token(std::string_view given, std::string_view token);

// 16 random bytes as 32 lowercase hex digits; empty when no secure generator is available.
std::string new_media_token();

}  // namespace zentoria::clips

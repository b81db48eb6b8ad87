/*
 * Sends a clip file to a platform with HTTP PUTs, starting from upload_to_platform, which checks
 * the post and picks the method. YouTube gets a resumable upload steered by the offsets it
 * reports, TikTok a fixed series of chunks, Facebook and Instagram one PUT of the whole file. Each
 * request streams a slice of the file after check_clip_range has confirmed that the slice exists.
 * Progress goes out on copies of the caller's record, and pauses between tries go through the
 * services' sleep.
 */
#include "publish/uploads.h"

#include "net/http_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace zentoria::publish {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kPartTimeout = std::chrono::seconds(300);
constexpr auto kStatusTimeout = std::chrono::seconds(30);
constexpr auto kSingleTimeout = std::chrono::seconds(600);
// Failures in a row before giving up. The pause after failure n is 2^n seconds, so 2, 4 and 8
// after the first three.
constexpr int kMaxFailures = 4;
// A platform that keeps answering 308 without taking bytes would loop for ever otherwise.
constexpr int kMaxStalls = 3;
// A platform whose resume point wanders (one byte up, one down) takes bytes without end: a clip
// may go this many times over at most, in at most this many rounds per part of the file.
constexpr std::uint64_t kMaxSentTimes = 3;
constexpr const char* kEndOfFile = "fin de fichier inattendue";

std::string read_failure(const std::string& cause) { return "lecture du clip impossible : " + cause; }

// Owns one descriptor and closes it on every return path. A negative value, from a failed open, is
// not closed; copying is barred because two owners would close the same descriptor twice.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// The part is there to be streamed: the file opens and holds `offset + length` bytes. The bytes
// themselves go from the file to the connection, never whole into memory.
std::expected<void, std::string> check_clip_range(const fs::path& path, std::uint64_t offset, std::uint64_t length) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(read_failure(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(read_failure(std::strerror(errno)));
  // Comparing by subtraction avoids an overflow in offset + length, and the first test keeps the
  // subtraction from wrapping. With 100 bytes in the file, offset 40 and length 70, 60 bytes
  // remain and the range is refused.
  if (static_cast<std::uint64_t>(st.st_size) < offset ||
      static_cast<std::uint64_t>(st.st_size) - offset < length)
    return std::unexpected(read_failure(kEndOfFile));
  return {};
}

// The end is exclusive here but inclusive in the header: first 0, end 8388608 and size 20000000
// give "bytes 0-8388607/20000000". The end must be above 0, or end - 1 wraps.
std::string content_range(std::uint64_t first, std::uint64_t end, std::uint64_t size) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(end - 1) + "/" + std::to_string(size);
}

// A PUT straight to the platform: only the headers the platform is meant to see, a new
// connection each time, no redirect followed (a redirect would carry the file elsewhere).
net::HttpRequest platform_put(const std::string& url, std::chrono::milliseconds timeout) {
  net::HttpRequest r;
  r.method = "PUT";
  r.url = url;
  r.timeout = timeout;
  r.follow_redirects = false;
  r.bare = true;
  return r;
}

net::HttpRequest part_put(const std::string& url, const fs::path& path, std::uint64_t first, std::uint64_t end,
                          std::uint64_t size, bool with_range, std::chrono::milliseconds timeout) {
  net::HttpRequest r = platform_put(url, timeout);
  r.headers.emplace_back("Content-Type", "video/mp4");
  if (with_range) r.headers.emplace_back("Content-Range", content_range(first, end, size));
  r.body_file = net::HttpRequest::FileSlice{path, first, end - first};
  return r;
}

void emit_ratio(const PublishProgress& record, double ratio, const PublishServices& services) {
  PublishProgress copy = progress_snapshot(record);
  // The ratio is set on the snapshot, so the caller's record is not written here.
  copy.ratio = ratio;
  emit_publish_progress(copy, services);
}

// The size must not be zero; upload_to_platform refuses empty clips before any upload starts.
double share(std::uint64_t held, std::uint64_t size) {
  return static_cast<double>(held) / static_cast<double>(size);
}

// Answers worth another try: too many requests, or a server error. Other refusals, such as 403,
// end the upload at once.
bool busy(std::uint16_t status) { return status == 429 || status >= 500; }

// The PUTs follow no redirect: a 3xx that comes back means the platform kept nothing.
bool stored(std::uint16_t status) { return status >= 200 && status < 300; }

// The retry rule of the chunked and single uploads.
std::expected<void, std::string> send_with_retries(const net::HttpRequest& request, const fs::path& path,
                                                   std::uint64_t first, std::uint64_t length,
                                                   const std::string& label, const PublishServices& services) {
  // Keeps the cause of the latest failure, which is what the caller gets once the tries run out.
  std::string last;
  for (int failures = 1; failures <= kMaxFailures; ++failures) {
    // Checked before every try, since the file can shrink or vanish during a pause. A file error
    // is returned at once, as sending again would not cure it.
    if (auto ok = check_clip_range(path, first, length); !ok) return std::unexpected(ok.error());
    auto answer = net::http_request(request);
    if (answer && stored(answer->status)) return {};
    if (answer && !busy(answer->status))
      return std::unexpected(label + " : refusé par la plateforme (" + std::to_string(answer->status) + ")");
    last = answer ? label + " : la plateforme a répondu " + std::to_string(answer->status) : label + " : connexion coupée";
    services.sleep(std::chrono::seconds(1LL << failures));
  }
  return std::unexpected(last);
}

std::expected<std::string, std::string> youtube_video_id(const net::HttpResponse& answer) {
  // With exceptions turned off, a bad body comes back as a discarded value instead of throwing.
  json body = json::parse(answer.body, nullptr, false);
  if (body.is_discarded()) return std::unexpected("réponse YouTube illisible");
  if (body.is_object() && body.contains("id") && body["id"].is_string()) return body["id"].get<std::string>();
  return std::unexpected("YouTube n'a pas donné la vidéo");
}

}  // namespace

std::expected<ChunkLayout, std::string> tiktok_layout(const json& upload, std::uint64_t size) {
  auto positive = [&](const char* key) -> std::optional<std::uint64_t> {
    if (!upload.is_object()) return std::nullopt;
    auto it = upload.find(key);
    if (it == upload.end()) return std::nullopt;
    // Tested before the signed case because unsigned numbers also count as integers, and one above
    // the signed range would turn negative there.
    if (it->is_number_unsigned()) {
      auto v = it->get<std::uint64_t>();
      return v > 0 ? std::optional(v) : std::nullopt;
    }
    if (it->is_number_integer()) {
      auto v = it->get<std::int64_t>();
      return v > 0 ? std::optional(static_cast<std::uint64_t>(v)) : std::nullopt;
    }
    return std::nullopt;  // fractions and exponents are floats to the parser
  };
  auto chunk_size = positive("chunkSize");
  auto chunk_count = positive("chunkCount");
  if (chunk_size && chunk_count) {
    std::uint64_t before_last = 0;
    // Bytes that come before the last chunk, which must start inside the file. For a 25-byte file
    // and chunks of 10, a count of 3 gives 20 and passes, while 4 gives 30 and is refused. The
    // count is at least 1 here, so the subtraction cannot wrap.
    bool overflow = __builtin_mul_overflow(*chunk_size, *chunk_count - 1, &before_last);
    // A single chunk larger than the file is fine: it is streamed to the end of the file.
    if (overflow || before_last >= size) return std::unexpected("découpage TikTok refusé");
    return ChunkLayout{*chunk_size, *chunk_count};
  }
  if (size <= kTiktokWholeMax) return ChunkLayout{size, 1};
  // The division rounds down and the last chunk takes the remainder, so it can be longer than the
  // others. For 67108865 bytes the count is 6: five chunks of 10485760, then one of 14680065.
  return ChunkLayout{kTiktokFallbackChunk, size / kTiktokFallbackChunk};
}

std::uint64_t parse_range_end(const std::optional<std::string>& header) {
  if (!header) return 0;
  std::string_view text = *header;
  // Taking what follows the last dash reads both "bytes=0-99" and "bytes 0-99" as 100.
  auto dash = text.rfind('-');
  if (dash == std::string_view::npos) return 0;
  text.remove_prefix(dash + 1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    // Overflow counts as unreadable, so the result is 0 and the upload resumes from the start of
    // the file.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) return 0;
  }
  if (value == std::numeric_limits<std::uint64_t>::max()) return 0;  // the + 1 would wrap
  return value + 1;
}

std::expected<std::string, std::string> read_clip_range(const fs::path& path, std::uint64_t offset,
                                                        std::uint64_t length) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(read_failure(std::strerror(errno)));
  if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(std::strerror(errno));
  std::string out(length, '\0');
  std::uint64_t got = 0;
  // A read may return fewer bytes than asked, so the loop goes on until the length is reached. An
  // interrupted read is repeated, and a return of 0 means the file ended too early.
  while (got < length) {
    ssize_t n = ::read(fd.get(), out.data() + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(read_failure(std::strerror(errno)));
    if (n == 0) return std::unexpected(read_failure(kEndOfFile));
    got += static_cast<std::uint64_t>(n);
  }
  return out;
}

// Sends parts from the current offset until the platform answers 2xx. A 308 gives the next offset.
// A cut connection or busy answer leads to a pause and a status query, because the platform may
// have kept some or all of the part. Separate limits on failures, stalls, bytes and rounds make
// the loop end.
std::expected<std::string, std::string> youtube_resumable_upload(const std::string& url,
                                                                 const workspace::PublishableClip& clip,
                                                                 const PublishProgress& record,
                                                                 const PublishServices& services) {
  const std::uint64_t size = clip.size;
  std::uint64_t offset = 0;
  // The highest resume point the platform has given: only a point past it is progress.
  std::uint64_t acked = 0;
  // Counts the full length of each part answered with 308, even when the platform kept less of it.
  std::uint64_t sent = 0;
  // The division rounds up to whole parts. A clip of 20000000 bytes has 3 parts, which allows 3 *
  // 3 + 3 = 12 rounds.
  const std::uint64_t max_rounds = kMaxSentTimes * ((size + kYoutubePart - 1) / kYoutubePart) + kMaxStalls;
  std::uint64_t rounds = 0;
  int failures = 0;
  int stalls = 0;
  const std::string cut = "envoi à YouTube : connexion coupée";
  // A 308 moves the next part to the platform's resume point; at or past the end it never closed.
  auto resume = [&](const net::HttpResponse& answer, bool counts_stall) -> std::expected<void, std::string> {
    std::uint64_t held = parse_range_end(answer.header("range"));
    if (held >= size) return std::unexpected("YouTube n'a pas clos l'envoi");
    // Compared with the highest point and not the previous one, so a resume point that swings back
    // and forth does not clear the stall count.
    if (held > acked) {
      acked = held;
      stalls = 0;
    } else if (counts_stall && ++stalls >= kMaxStalls) {
      return std::unexpected(cut);
    }
    // This can move backwards, in which case bytes already sent go out again.
    offset = held;
    return {};
  };
  for (;;) {
    // The offset is below the size at this point, since resume refuses anything at or past the
    // end, so the part holds at least one byte.
    std::uint64_t end = std::min(offset + kYoutubePart, size);
    if (auto ok = check_clip_range(clip.path, offset, end - offset); !ok) return std::unexpected(ok.error());
    auto answer = net::http_request(part_put(url, clip.path, offset, end, size, true, kPartTimeout));
    if (answer && answer->status == 308) {
      sent += end - offset;
      if (sent > kMaxSentTimes * size || ++rounds > max_rounds) return std::unexpected(cut);
      if (auto ok = resume(*answer, true); !ok) return std::unexpected(ok.error());
      emit_ratio(record, share(offset, size), services);
      // Reset only when a part is answered with 308. A status query leaves the count alone, so a
      // part that fails again after each query still reaches the limit.
      failures = 0;
      continue;
    }
    if (answer && stored(answer->status)) {
      emit_ratio(record, 1.0, services);
      return youtube_video_id(*answer);
    }
    if (answer && !busy(answer->status))
      return std::unexpected("envoi à YouTube : refusé (" + std::to_string(answer->status) + ")");
    // Tested before the pause, so the fourth failure in a row returns without waiting.
    if (++failures == kMaxFailures) return std::unexpected(cut);
    services.sleep(std::chrono::seconds(1LL << failures));

    net::HttpRequest query = platform_put(url, kStatusTimeout);
    // The star in place of a range asks how much the platform holds without sending any bytes of
    // the clip.
    query.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    query.body = std::string();
    auto status = net::http_request(query);
    // The status query has a single try: no answer here ends the upload.
    if (!status) return std::unexpected(cut);
    if (status->status == 308) {
      // Not counted as a stall, because the failure count already limits this path.
      if (auto ok = resume(*status, false); !ok) return std::unexpected(ok.error());
      continue;
    }
    // The platform may have taken the last part even though its answer was lost; this answer is
    // then read for the video identifier.
    if (stored(status->status)) {
      emit_ratio(record, 1.0, services);
      return youtube_video_id(*status);
    }
    return std::unexpected("reprise YouTube impossible (" + std::to_string(status->status) + ")");
  }
}

// Sends the chunks in file order, each one stored before the next starts, and the first that fails
// ends the upload. The layout must come from tiktok_layout for the same file size, or the offsets
// could run past the end.
std::expected<void, std::string> tiktok_chunked_upload(const std::string& url, const workspace::PublishableClip& clip,
                                                       const ChunkLayout& layout, const PublishProgress& record,
                                                       const PublishServices& services) {
  const std::uint64_t size = clip.size;
  for (std::uint64_t i = 0; i < layout.chunk_count; ++i) {
    std::uint64_t first = i * layout.chunk_size;
    // The last chunk runs to the end of the file whatever the chunk size: 25 bytes in 2 chunks of
    // 10 go as 0 to 9, then 10 to 24.
    std::uint64_t end = i + 1 == layout.chunk_count ? size : first + layout.chunk_size;
    auto request = part_put(url, clip.path, first, end, size, true, kPartTimeout);
    if (auto ok = send_with_retries(request, clip.path, first, end - first, "envoi à TikTok", services); !ok)
      return ok;
    emit_ratio(record, share(end, size), services);
  }
  return {};
}

std::expected<void, std::string> single_put_upload(const std::string& url, const workspace::PublishableClip& clip,
                                                   const PublishProgress& record, const PublishServices& services) {
  // No Content-Range is sent, as the request carries the whole file.
  auto request = part_put(url, clip.path, 0, clip.size, clip.size, false, kSingleTimeout);
  if (auto ok = send_with_retries(request, clip.path, 0, clip.size, "envoi du clip", services); !ok) return ok;
  emit_ratio(record, 1.0, services);
  return {};
}

std::expected<std::optional<std::string>, std::string> upload_to_platform(const json& post,
                                                                          const workspace::PublishableClip& clip,
                                                                          const PublishProgress& record,
                                                                          const PublishServices& services) {
  // The contains test comes first because reading a missing key of a const JSON object is
  // undefined behaviour.
  const json* upload = post.is_object() && post.contains("upload") ? &post["upload"] : nullptr;
  if (!upload || !upload->is_object() || !upload->contains("url") || !(*upload)["url"].is_string())
    return std::unexpected("adresse d'envoi absente");
  const std::string url = (*upload)["url"].get<std::string>();
  if (!url.starts_with("https://")) return std::unexpected("adresse d'envoi refusée");
  const std::string platform = text_member(post, "platform").value_or("");
  bool known = platform == "youtube" || platform == "tiktok" || platform == "facebook" || platform == "instagram";
  // Settled before any request, so the single PUT at the end is reached only for Facebook and
  // Instagram.
  if (!known) return std::unexpected("type d'envoi inconnu");
  // Nothing to send, and every ratio would divide by zero.
  if (clip.size == 0) return std::unexpected("fichier du clip vide");

  if (platform == "youtube") {
    auto id = youtube_resumable_upload(url, clip, record, services);
    if (!id) return std::unexpected(id.error());
    return std::optional<std::string>(*id);
  }
  if (platform == "tiktok") {
    auto layout = tiktok_layout(*upload, clip.size);
    if (!layout) return std::unexpected(layout.error());
    if (auto ok = tiktok_chunked_upload(url, clip, *layout, record, services); !ok) return std::unexpected(ok.error());
    // Success without an identifier: only the YouTube upload yields one.
    return std::optional<std::string>();
  }
  if (auto ok = single_put_upload(url, clip, record, services); !ok) return std::unexpected(ok.error());
  return std::optional<std::string>();
}

}  // namespace zentoria::publish

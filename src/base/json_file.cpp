/*
 * Reads whole files and JSON with a nesting limit, and writes files either directly or atomically.
 * The atomic functions all end in write_file_atomic_made, which fills a temporary sibling through
 * an EarlyWriter, syncs it, renames it over the target and then syncs the folder, so a reader
 * finds the old content or the new, not a mix. write_new_file and write_file work on the target
 * path itself.
 */
#include "base/json_file.h"

#include "base/random.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace zentoria::base {

namespace {

// Reads errno, so it has to be called before any other call that may change it.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("write"));
    }
    // write may take fewer bytes than offered; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes a new file's content and hands each finished step of it to the disk at once, so the
// disk works while the rest is written and the closing fsync waits only for the last step.
class EarlyWriter final : public FileSink {
 public:
  explicit EarlyWriter(int fd) : m_fd(fd) {}

  std::expected<void, std::string> write(std::string_view text) override { return bytes(text); }

  std::expected<void, std::string> bytes(std::string_view text) {
    while (!text.empty()) {
      // Each write stops at the end of the current 4 MiB step. Less than a step is outstanding
      // between writes, so n is at least 1. With 3 MiB outstanding and 6 MiB to write, the pieces
      // are 1, 4 and 1 MiB.
      const std::size_t n = std::min(text.size(), kStep - (m_written - m_started));
      if (auto written = write_all(m_fd, text.substr(0, n)); !written) return written;
      text.remove_prefix(n);
      advance(n);
    }
    return {};
  }

  // `length` bytes of `from` at `offset`, through a buffer small enough to stay in the processor's
  // cache (the kernel's own copy between files costs more here).
  std::expected<void, std::string> range(int from, off_t offset, std::size_t length) {
    off_t in = offset;
    if (length > 0) m_buffer.resize(std::min<std::size_t>(length, kBuffer));
    while (length > 0) {
      // pread leaves the source descriptor's own position alone, so the offset is tracked here.
      const ssize_t n = ::pread(from, m_buffer.data(), std::min(length, m_buffer.size()), in);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno_text("read"));
      // A source shorter than promised has to fail, or the atomic write would put a truncated file
      // in place.
      if (n == 0) return std::unexpected(std::string("write: the file copied from ended early"));
      if (auto written = bytes(std::string_view(m_buffer.data(), static_cast<std::size_t>(n))); !written)
        return written;
      in += n;
      length -= static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  // The step is 4 MiB and the copy buffer at most 256 KiB.
  static constexpr std::size_t kStep = 4 << 20;
  static constexpr std::size_t kBuffer = 1 << 18;

  void advance(std::size_t n) {
    m_written += n;
    if (m_written - m_started < kStep) return;
    // Only a start: the fsync still waits for all of it and reports what failed.
    (void)::sync_file_range(m_fd, static_cast<off_t>(m_started), static_cast<off_t>(m_written - m_started),
                            SYNC_FILE_RANGE_WRITE);
    m_started = m_written;
  }

  int m_fd;
  // Bytes written so far, and below it the point up to which the disk has been asked to start; the
  // second never passes the first.
  std::size_t m_written = 0;
  std::size_t m_started = 0;
  std::string m_buffer;
};

}  // namespace

// A missing file and a failed read both give nullopt, while an empty file gives an empty string.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Counts open brackets outside strings without parsing, and does not check that they match. With a
// limit of 2, [[[ fails at the third bracket, while ["[[["] only reaches depth 1. Inside a string
// a backslash skips the next character, so an escaped quote does not end it.
bool json_nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

nlohmann::json parse_untrusted_json(std::string_view text, std::size_t max_depth) {
  // Text nested too deep gets the same discarded value as text the parser rejects, so callers have
  // one thing to test.
  if (!json_nesting_within(text, max_depth)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto value = parse_untrusted_json(*text);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   unsigned mode, struct stat* written_stat) {
  return write_file_atomic(path, {bytes}, mode, written_stat);
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::initializer_list<std::string_view> pieces, unsigned mode,
                                                   struct stat* written_stat) {
  std::vector<FilePiece> from(pieces.begin(), pieces.end());
  return write_file_atomic_from(path, std::span<const FilePiece>(from), mode, written_stat);
}

std::expected<void, std::string> write_file_atomic_from(const std::filesystem::path& path,
                                                        std::initializer_list<FilePiece> pieces, unsigned mode,
                                                        struct stat* written_stat) {
  return write_file_atomic_from(path, std::span<const FilePiece>(pieces.begin(), pieces.size()), mode, written_stat);
}

std::expected<void, std::string> write_file_atomic_from(const std::filesystem::path& path,
                                                        std::span<const FilePiece> pieces, unsigned mode,
                                                        struct stat* written_stat) {
  return write_file_atomic_made(
      path,
      [&](FileSink& sink) -> std::expected<void, std::string> {
        auto& writer = static_cast<EarlyWriter&>(sink);  // the sink is always the writer made below
        for (const auto& piece : pieces) {
          // A negative fd marks a piece held in memory; otherwise the bytes are copied from that
          // descriptor.
          auto written = piece.fd < 0 ? writer.bytes(piece.bytes) : writer.range(piece.fd, piece.offset, piece.length);
          if (!written) return written;
        }
        return {};
      },
      mode, written_stat);
}

std::expected<void, std::string> write_file_atomic_made(
    const std::filesystem::path& path, const std::function<std::expected<void, std::string>(FileSink&)>& make,
    unsigned mode, struct stat* written_stat) {
  // A fresh, unique sibling every time: a leftover never lends its mode, its inode or a link to the
  // new content, and two writers never rename each other's half-written file into place.
  std::filesystem::path tmp;
  int fd = -1;
  // Only a name already taken leads to another try, 16 at most; other errors return at once.
  for (int tries = 0; fd < 0 && tries < 16; ++tries) {
    auto suffix = random_hex(8);
    if (!suffix) return std::unexpected(std::string("open: no random source"));
    tmp = path;
    tmp += "." + *suffix + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0 && errno != EEXIST) return std::unexpected(errno_text("open"));
  }
  if (fd < 0) return std::unexpected(errno_text("open"));
  EarlyWriter writer(fd);
  std::expected<void, std::string> written = make(writer);
  // Syncing before the rename keeps a crash from leaving the final name on content that never
  // reached the disk. Each step runs only while the earlier ones held, so the first error is the
  // one reported, but close runs in either case.
  if (written && ::fsync(fd) != 0) written = std::unexpected(errno_text("fsync"));
  // Taken from the descriptor, so it describes this file even if another writer replaces the path
  // right after.
  if (written && written_stat && ::fstat(fd, written_stat) != 0) written = std::unexpected(errno_text("fstat"));
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text("close"));
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // The text is built before unlink, which may overwrite errno.
    auto err = errno_text("rename");
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  }
  // The rename itself is durable only once the folder is synced.
  int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place, so a folder that cannot be opened or synced does not make
  // the write fail.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<void, std::string> write_json_file_atomic(const std::filesystem::path& path, const nlohmann::json& value) {
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw.
  return write_file_atomic(path, value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  // O_EXCL makes an existing path, even a dangling link, a failure.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes).has_value();
  ::close(fd);
  // This call created the file, so removing a partial one loses no earlier content.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  // Opening empties an existing file before the first byte is written. The mode counts only when
  // the file is created; an existing one keeps its permissions.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno_text("open"));
  auto written = write_all(fd, bytes);
  ::close(fd);
  return written;
}

}  // namespace zentoria::base

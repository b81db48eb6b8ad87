#pragma once

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <expected>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zentoria::base {

// Whole file as bytes; nullopt when it cannot be read (absent included).
std::optional<std::string> read_file(const std::filesystem::path& path);

// Whether no array or object in `text` nests deeper than `max_depth` (strings skipped).
bool json_nesting_within(std::string_view text, std::size_t max_depth);
// JSON from outside (a child's line, a server's body, a file others write): nested deeper than
// `max_depth` it is refused as not JSON (discarded), since copying or dumping it recurses.
nlohmann::json parse_untrusted_json(std::string_view text, std::size_t max_depth = 64);

// Parsed JSON (within the untrusted depth), or nullopt when the file is absent, unreadable or not JSON.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path);

// Writes `bytes` to a unique sibling "<name>.<random>.tmp" created with `mode`, fsyncs it and
// renames it over `path`, so a reader sees the old or the new content, never a part. `written`,
// when given, receives the new file's status (the rename keeps its inode and times).
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   unsigned mode = 0644, struct stat* written = nullptr);
// The same with the content given as pieces written one after another.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::initializer_list<std::string_view> pieces, unsigned mode = 0644,
                                                   struct stat* written = nullptr);

// A piece of content for the writer below: bytes, or `length` bytes of the open file `fd` from
// `offset`, copied through a small buffer rather than read whole first.
struct FilePiece {
  FilePiece(std::string_view b) : bytes(b) {}
  FilePiece(int f, off_t from, std::size_t n) : fd(f), offset(from), length(n) {}
  std::string_view bytes;
  int fd = -1;
  off_t offset = 0;
  std::size_t length = 0;
};
// write_file_atomic with pieces that may come from another file. A file that ends before its
// piece does fails the write.
std::expected<void, std::string> write_file_atomic_from(const std::filesystem::path& path,
                                                        std::initializer_list<FilePiece> pieces, unsigned mode = 0644,
                                                        struct stat* written = nullptr);
std::expected<void, std::string> write_file_atomic_from(const std::filesystem::path& path,
                                                        std::span<const FilePiece> pieces, unsigned mode = 0644,
                                                        struct stat* written = nullptr);

// Takes the content of a file being written, in order (see write_file_atomic_made).
class FileSink {
 public:
  virtual ~FileSink() = default;
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
};
// write_file_atomic with the content made while it is written: `make` gives it to the sink part
// by part, so the disk works on the first parts while the rest is made. An error from `make` or
// the sink fails the write, and the file in place stays as it was.
std::expected<void, std::string> write_file_atomic_made(
    const std::filesystem::path& path, const std::function<std::expected<void, std::string>(FileSink&)>& make,
    unsigned mode = 0644, struct stat* written = nullptr);

// JSON indented by two spaces, keys in ascending byte order, through write_file_atomic.
std::expected<void, std::string> write_json_file_atomic(const std::filesystem::path& path, const nlohmann::json& value);

// Creates `path` only when nothing stands there yet (never replaces, never follows a link);
// false when it exists or cannot be written.
bool write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// Plain in-place write (truncate), for files that need no atomic replace.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes,
                                            unsigned mode = 0644);

}  // namespace zentoria::base

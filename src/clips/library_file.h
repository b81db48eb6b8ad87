#pragma once

#include <sys/stat.h>

#include <simdjson.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/child.h"
#include "base/json_file.h"

namespace zentoria::clips {

// library.json as bytes: which version is on disk, the one way this program writes it, and
// reading it whole.

// What tells one version of the file from another without reading it.
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtime_ns = 0;
  bool operator==(const FileKey&) const = default;
};

FileKey key_of(const struct stat& st);

// A version younger than this may still change within one tick of a coarse clock.
constexpr long long kSettledNs = 100'000'000;

// Counts every write of library.json through this program, so nothing kept from one version
// outlives a rewrite even where the file system's times are coarse.
std::uint64_t library_writes();

// Writes the pieces one after the other as the new library.json (temporary file, fsync, rename,
// folder fsync). Callers hold the library's lock.
std::expected<void, std::string> write_library_pieces(const std::filesystem::path& data_dir,
                                                      std::initializer_list<std::string_view> pieces);
// The same with pieces that may be ranges of the file now in place (its open descriptor).
std::expected<void, std::string> write_library_from(const std::filesystem::path& data_dir,
                                                    std::initializer_list<base::FilePiece> pieces);
// The same with the content made while it is written.
std::expected<void, std::string> write_library_made(
    const std::filesystem::path& data_dir,
    const std::function<std::expected<void, std::string>(base::FileSink&)>& make);
std::expected<void, std::string> write_library_text(const std::filesystem::path& data_dir, const std::string& text);
// Closes a descriptor of a version just replaced on a worker, where its last close may free it.
void close_replaced(base::UniqueFd fd);

// Whether `key` is the version this process wrote last: every write here prints the canonical
// form, so such a file needs no reprinting around a change.
bool written_here(const FileKey& key);
// That version with the write count taken beside it; nothing after a failed write.
std::optional<std::pair<FileKey, std::uint64_t>> last_written_here();

// The file read whole from one open descriptor, so its key and its bytes are of one version.
bool load_library(const std::filesystem::path& data_dir, simdjson::padded_string& out, FileKey& key);
// The same into `room`, kept by the caller from one read to the next so that its memory is not
// mapped and faulted in afresh: its first `size` bytes are the file's, then simdjson's padding.
bool load_library(const std::filesystem::path& data_dir, std::string& room, std::size_t& size, FileKey& key);

// Appends `raw` without its white space (SIMD, a few GB/s).
void append_minified(std::string& out, std::string_view raw);

struct FoundClip {
  std::string_view raw;  // its text
  nlohmann::json value;
};

// The first clip of `clips` whose `index` is `index` (a non-negative integer); nothing when there
// is none or a clip before it cannot be read.
std::optional<FoundClip> first_clip_of_index(simdjson::ondemand::array clips, std::uint64_t index);

}  // namespace zentoria::clips

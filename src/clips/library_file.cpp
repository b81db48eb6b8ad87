#include "clips/library_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include "base/child.h"
#include "base/json_file.h"
#include "base/worker_pool.h"
#include "clips/library.h"

namespace zentoria::clips {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::atomic<std::uint64_t> LIBRARY_WRITES{0};

std::mutex OURS_MUTEX;
std::optional<FileKey> OURS;

}  // namespace

fs::path library_path(const fs::path& data_dir) { return data_dir / "library.json"; }
fs::path projects_dir(const fs::path& data_dir) { return data_dir / "projects"; }
fs::path imports_dir(const fs::path& data_dir) { return data_dir / "imports"; }

std::mutex& library_mutex() {
  static std::mutex m;
  return m;
}

FileKey key_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::uint64_t library_writes() { return LIBRARY_WRITES.load(); }

namespace {

std::expected<void, std::string> note_write(std::expected<void, std::string> written, const struct stat& st) {
  {
    std::lock_guard lock(OURS_MUTEX);
    if (written) OURS = key_of(st);
    else OURS.reset();
  }
  LIBRARY_WRITES.fetch_add(1);
  return written;
}

// The version in place, held open across the rename that replaces it.
base::UniqueFd hold_current(const fs::path& data_dir) {
  base::UniqueFd fd(::open(library_path(data_dir).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  struct stat st {};
  if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
  return fd;
}

}  // namespace

void close_replaced(base::UniqueFd fd) {
  if (!fd) return;
  // The last close of a replaced file frees its pages and blocks (some 20 ms for 38 MB on ext4):
  // on a worker, so the write that replaced it does not wait for that.
  base::run_blocking([raw = fd.release()] { ::close(raw); });
}

std::expected<void, std::string> write_library_pieces(const fs::path& data_dir,
                                                      std::initializer_list<std::string_view> pieces) {
  std::vector<base::FilePiece> from(pieces.begin(), pieces.end());
  base::UniqueFd replaced = hold_current(data_dir);
  struct stat st {};
  auto written = base::write_file_atomic_from(library_path(data_dir), std::span<const base::FilePiece>(from), 0644, &st);
  if (written) close_replaced(std::move(replaced));
  return note_write(std::move(written), st);
}

std::expected<void, std::string> write_library_from(const fs::path& data_dir,
                                                    std::initializer_list<base::FilePiece> pieces) {
  base::UniqueFd replaced = hold_current(data_dir);
  struct stat st {};
  auto written = base::write_file_atomic_from(library_path(data_dir), pieces, 0644, &st);
  if (written) close_replaced(std::move(replaced));
  return note_write(std::move(written), st);
}

std::expected<void, std::string> write_library_made(
    const fs::path& data_dir, const std::function<std::expected<void, std::string>(base::FileSink&)>& make) {
  base::UniqueFd replaced = hold_current(data_dir);
  struct stat st {};
  auto written = base::write_file_atomic_made(library_path(data_dir), make, 0644, &st);
  if (written) close_replaced(std::move(replaced));
  return note_write(std::move(written), st);
}

std::expected<void, std::string> write_library_text(const fs::path& data_dir, const std::string& text) {
  return write_library_pieces(data_dir, {text});
}

bool written_here(const FileKey& key) {
  std::lock_guard lock(OURS_MUTEX);
  return OURS && *OURS == key;
}


std::optional<std::pair<FileKey, std::uint64_t>> last_written_here() {
  std::lock_guard lock(OURS_MUTEX);
  if (!OURS) return std::nullopt;
  return std::pair{*OURS, LIBRARY_WRITES.load()};
}

namespace {

// The library opened, with the key and size of the version that descriptor reads.
base::UniqueFd open_library(const fs::path& data_dir, FileKey& key, std::size_t& size) {
  base::UniqueFd fd(::open(library_path(data_dir).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return base::UniqueFd();
  key = key_of(st);
  size = static_cast<std::size_t>(st.st_size);
  return fd;
}

// A file that is not the size it said is another version on its way, and reads as unreadable
// until it settles.
bool read_all(int fd, char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool load_library(const fs::path& data_dir, simdjson::padded_string& out, FileKey& key) {
  std::size_t size = 0;
  base::UniqueFd fd = open_library(data_dir, key, size);
  if (!fd) return false;
  // Read straight into the parser's buffer.
  simdjson::padded_string bytes(size);
  if (!read_all(fd.get(), bytes.data(), size)) return false;
  out = std::move(bytes);
  return true;
}

bool load_library(const fs::path& data_dir, std::string& room, std::size_t& size, FileKey& key) {
  base::UniqueFd fd = open_library(data_dir, key, size);
  if (!fd) return false;
  bool whole = true;
  // Written over without zeroing it first: every byte is the file's or the padding's.
  room.resize_and_overwrite(size + simdjson::SIMDJSON_PADDING, [&](char* data, std::size_t length) {
    whole = read_all(fd.get(), data, size);
    if (!whole) return std::size_t{0};
    std::memset(data + size, 0, length - size);
    return length;
  });
  return whole;
}

void append_minified(std::string& out, std::string_view raw) {
  const size_t at = out.size();
  // Written straight into the string's room, without zeroing it first.
  out.resize_and_overwrite(at + raw.size(), [&](char* data, size_t) {
    size_t length = 0;
    if (simdjson::minify(raw.data(), raw.size(), data + at, length)) {
      std::memcpy(data + at, raw.data(), raw.size());
      return at + raw.size();
    }
    return at + length;
  });
}

std::optional<FoundClip> first_clip_of_index(simdjson::ondemand::array clips, std::uint64_t index) {
  for (auto ce : clips) {
    simdjson::ondemand::object object;
    std::string_view raw;
    if (ce.get_object().get(object) || object.raw_json().get(raw)) return std::nullopt;
    while (!raw.empty() && raw.back() != '}') raw.remove_suffix(1);  // the span runs to the next token
    json clip = json::parse(raw, nullptr, false);
    if (!clip.is_object()) return std::nullopt;
    auto i = clip.find("index");
    if (i == clip.end() || !i->is_number_unsigned() || i->get<std::uint64_t>() != index) continue;
    return FoundClip{raw, std::move(clip)};
  }
  return std::nullopt;
}

// The kept list of the version before a keep, turned into the list of the version the keep
// wrote: the one clip's text swapped, so the next list needs no new read of the library. Left
// alone (and so made afresh) when the project cannot be found exactly once as printed from its

std::string library_text(const json& root) { return root.dump(2, ' ', false, json::error_handler_t::replace); }

std::expected<void, std::string> library_rewrite(const fs::path& data_dir, const json& root) {
  return write_library_text(data_dir, library_text(root));
}

LibraryLock::LibraryLock(const fs::path& data_dir) : m_lock(library_mutex()) {
  const fs::path file = data_dir / "library.json.lock";
  m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Without the lock file (a read-only folder) only this process is serialised; the rewrite
  // itself will then fail and say so.
  if (m_fd >= 0)
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

LibraryLock::~LibraryLock() {
  if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
}
}  // namespace zentoria::clips

/*
 * Keeps the live log under data_dir/logs. Opening it prepares the folder, moves an oversized file
 * aside and returns an append descriptor that the line writer then uses. The tail reader opens the
 * file by path for itself, so it needs nothing from the writer.
 */
#include "live/live_log.h"

#include "account/report_upload.h"
#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace zentoria::live {

namespace fs = std::filesystem;

namespace {

// Enough bytes for kLiveLogTailChars characters of four bytes and a cut one before them.
constexpr off_t kTailBytes = static_cast<off_t>(kLiveLogTailChars) * 4 + 3;

}  // namespace

fs::path live_log_path(const fs::path& data_dir) { return data_dir / "logs" / "live.log"; }
fs::path live_old_log_path(const fs::path& data_dir) { return data_dir / "logs" / "live.old.log"; }

base::UniqueFd open_live_log(const fs::path& data_dir) {
  const fs::path logs = data_dir / "logs";
  std::error_code ec;
  if (!fs::is_directory(logs, ec)) {
    fs::create_directories(data_dir, ec);
    // The watcher's diagnostics may name the account: the folder is the user's alone.
    ::mkdir(logs.c_str(), 0700);
  }
  const fs::path file = live_log_path(data_dir);
  struct stat st {};
  // lstat does not follow a link, so only a regular file is rotated. A file of exactly 524288
  // bytes stays, and the rename replaces the previous old log.
  if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) > kLiveLogRotateBytes)
    fs::rename(file, live_old_log_path(data_dir), ec);
  base::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  // The mode given to open counts only when the file is created; this brings an existing file to
  // 0600 too.
  if (fd) ::fchmod(fd.get(), 0600);
  return fd;
}

void live_log_line(const base::UniqueFd& log, std::string_view message) {
  if (log) (void)account::write_log_line(log.get(), message);
}

std::string live_log_tail(const fs::path& data_dir) {
  base::UniqueFd fd(::open(live_log_path(data_dir).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  const off_t size = ::lseek(fd.get(), 0, SEEK_END);
  if (size < 0) return {};
  // With 4000 characters kTailBytes is 16003, so a 20000-byte file is read from offset 3997.
  const off_t from = size > kTailBytes ? size - kTailBytes : 0;
  std::string bytes(static_cast<std::size_t>(size - from), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // The file ended early or the read failed: what was read so far is still used.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return std::string(base::last_chars(base::lossy_utf8(bytes), kLiveLogTailChars));
}

}  // namespace zentoria::live

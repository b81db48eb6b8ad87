/*
 * Cleans user text into labels and file names, copies a clip to the place the user chose, and
 * answers questions about folders. Label and name cleaning go through CharWalk, which keeps or
 * drops multi-byte characters whole. export_copy writes a hidden temporary file beside the
 * destination and renames it once complete, so a copy that fails midway leaves an existing
 * destination as it was.
 */
#include "clips/export.h"

#include "base/text.h"
#include "base/user_dirs.h"
#include "clips/media_server.h"
#include "net/url.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace zentoria::clips {

namespace fs = std::filesystem;

namespace {

// Covers the controls below 0x20, then DEL and the range up to 0x9F.
bool control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Appends the UTF-8 bytes of one decoded character, or the raw byte of an invalid one.
struct CharWalk {
  std::string_view text;
  std::size_t pos = 0;
  // A view into `text`, so the string behind it must outlive the walk.
  std::string_view bytes;
  char32_t c = 0;
  bool next() {
    if (pos >= text.size()) return false;
    std::size_t len = 1;
    c = base::decode_at(text, pos, len);
    bytes = text.substr(pos, len);
    pos += len;
    return true;
  }
};

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Retries interrupted calls; false on any other error.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // write may accept only part of the data; the loop moves on by what was taken and offers the
    // rest.
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Closes its descriptor at the end of the scope. release() gives the number up first, so that an
// explicit close is not followed by a second one that could hit a descriptor reused by another
// thread.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

}  // namespace

std::string filter_label(const std::optional<std::string>& label) {
  if (!label) return "Video";
  std::string kept;
  std::size_t count = 0;
  CharWalk walk{*label};
  // Dropped controls do not use up the limit: three of them followed by 45 letters still give 40
  // letters.
  while (count < 40 && walk.next()) {
    if (control_char(walk.c)) continue;
    kept += walk.bytes;
    ++count;
  }
  if (base::is_blank(kept)) return "Video";
  return kept;
}

std::string export_file_name(const std::optional<std::string>& name) {
  std::string cleaned;
  if (name) {
    static constexpr std::string_view kRefused = "<>:\"/\\|?*";
    CharWalk walk{*name};
    std::string piece;
    // Ends the current piece and joins it with one space, so a run of refused characters leaves a
    // single gap and none at either end: "My: clip?" becomes "My clip".
    auto flush = [&] {
      if (piece.empty()) return;
      if (!cleaned.empty()) cleaned += ' ';
      cleaned += piece;
      piece.clear();
    };
    while (walk.next()) {
      // The test for ASCII has to come before the cast, which keeps only the low byte: U+013A
      // would otherwise turn into 0x3A, a colon, and be refused.
      bool blank = control_char(walk.c) || base::bidi_control(walk.c) || (walk.c < 0x80 && kRefused.find(static_cast<char>(walk.c)) != kRefused.npos) ||
                   base::unicode_space(walk.c);
      if (blank)
        flush();
      else
        piece += walk.bytes;
    }
    flush();
  }
  // Trimming follows the cut, because the cut can itself leave a dot or space last. A name made
  // only of dots ends up empty and becomes "clip.mp4".
  std::string out(base::first_chars(cleaned, 100));
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return "clip.mp4";
  return out + ".mp4";
}

const std::vector<std::string>& video_extensions() {
  static const std::vector<std::string> kExtensions = {"mp4", "mov", "mkv",  "webm", "m4v", "avi", "mts",
                                                       "m2ts", "3gp", "wmv", "flv",  "mpg", "mpeg"};
  return kExtensions;
}

std::string numbered_name(std::string_view name, int n) {
  std::size_t dot = name.rfind('.');
  std::string_view stem = name, ext;
  // A leading dot belongs to the stem: "clip.mp4" with 2 gives "clip (2).mp4", but ".clip" gives
  // ".clip (2)".
  if (dot != std::string_view::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

std::expected<void, std::string> export_copy(const fs::path& from, const fs::path& dest) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return std::unexpected(errno_text("open source"));
  struct stat src {};
  if (::fstat(in.fd, &src) != 0) return std::unexpected(errno_text("stat source"));
  if (!S_ISREG(src.st_mode)) return std::unexpected("source is not a regular file");

  // The user may pick the clip's own file: copying it onto itself would truncate it.
  struct stat existing {};
  // Device and inode together identify a file, so a link or another spelling of the path is
  // recognised too; the call then succeeds with nothing written.
  if (::stat(dest.c_str(), &existing) == 0 && existing.st_dev == src.st_dev && existing.st_ino == src.st_ino) return {};

  fs::path folder = dest.parent_path();
  // A bare file name has no parent, which means the current folder.
  if (folder.empty()) folder = ".";
  const std::string temp_name = "." + dest.filename().string() + ".part";
  fs::path temp;
  int fd = -1;
  // The temporary file sits in the destination's folder because rename cannot cross file systems.
  // O_EXCL refuses a name already in use, so ".clip.mp4.part" is followed by ".clip.mp4 (2).part";
  // errors other than a taken name end the search.
  for (int n = 1; n <= 999 && fd < 0; ++n) {
    temp = folder / (n == 1 ? temp_name : numbered_name(temp_name, n));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return std::unexpected(errno_text("create temporary file"));
  }
  if (fd < 0) return std::unexpected("no free temporary name");
  Fd out(fd);

  // `why` is built before the call, so the cleanup here cannot change the errno it describes.
  auto fail = [&](std::string why) -> std::expected<void, std::string> {
    ::close(out.release());
    ::unlink(temp.c_str());
    return std::unexpected(std::move(why));
  };

  std::array<char, 1 << 16> buffer;
  for (;;) {
    ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text("read source"));
    }
    if (n == 0) break;
    if (!write_all(out.fd, buffer.data(), static_cast<std::size_t>(n))) return fail(errno_text("write"));
  }
  // The file was created with 0600; it takes the source's permission bits only once its content is
  // complete.
  if (::fchmod(out.fd, src.st_mode & 0777) != 0) return fail(errno_text("chmod"));
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(out.fd) != 0) return fail(errno_text("fsync"));
  if (::close(out.release()) != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(errno_text("close"));
  }
  // Replacing is what the user asked for: the save dialog confirms an existing name first.
  if (::rename(temp.c_str(), dest.c_str()) != 0) {
    std::string why = errno_text("rename");
    ::unlink(temp.c_str());
    return std::unexpected(why);
  }
  return {};
}

// Both sides are resolved first, so links and ".." cannot make an outside path look inside. A path
// or folder that does not resolve counts as outside.
bool resolved_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  if (ec) return false;
  fs::path f = fs::canonical(folder, ec);
  if (ec) return false;
  return path_inside(p, f);
}

std::optional<fs::path> user_home_folder(const base::Env& env) { return base::home_folder(env.get("HOME")); }

std::optional<fs::path> user_downloads_folder(const base::Env& env) {
  return base::downloads_folder(env.get("XDG_CONFIG_HOME"), env.get("HOME"));
}

std::optional<std::string> folder_file_url(const fs::path& folder) {
  const std::string& text = folder.native();
  if (text.empty() || text.front() != '/') return std::nullopt;
  // The path's separators and sub-delimiters stay as they are.
  std::string url = "file://" + net::url_encode(text, "/!$&'()*+,;=:@");
  if (url.back() != '/') url += '/';
  return url;
}

// File names may hold bytes that are not UTF-8, so the result is for display and may not lead back
// to the file.
std::string path_text(const fs::path& path) { return base::lossy_utf8(path.native()); }

}  // namespace zentoria::clips

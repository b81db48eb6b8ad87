/*
 * Runs yt-dlp on one address and turns its tagged output lines into a JSON result. fetch_link puts
 * the child into the slot, reads stdout on the calling thread while a second thread drains stderr,
 * then takes the child back, reaps it and decides the outcome. The slot is locked only while the
 * child goes in or out, so cancel_link_fetch can stop it in between. yt-dlp writes under a random
 * run name, by which a failed run is cleaned up; the file gets its readable name only after every
 * check has passed.
 */
#include "clips/link_fetch.h"

#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/child.h"
#include "base/json_file.h"
#include "base/random.h"
#include "base/text.h"
#include "base/user_dirs.h"
#include "clips/job_readers.h"
#include "clips/link_cancel.h"
#include "clips/ytdlp.h"

namespace zentoria::clips {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// 8 GiB, 8 * 2^30 bytes. The same number stands as text after --max-filesize in fetch_link, so
// both must change together.
constexpr std::uint64_t kMaxBytes = 8589934592ULL;
// Three hours; a video of exactly 10800 seconds still passes, as the test is for more.
constexpr double kMaxSeconds = 10800.0;
constexpr size_t kErrKeep = 262144;
constexpr size_t kMaxToolLine = 1024 * 1024;

json failure(const char* code) { return json{{"ok", false}, {"code", code}, {"message", ""}}; }

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Taken when anything stands at `p`, a dangling link included: renaming onto it would replace it.
bool name_taken(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool unicode_alnum(char32_t c) {
  // Setting bit 0x20 folds upper case onto lower: 'A' is 0x41 and becomes 0x61. ASCII is settled
  // here without the locale.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  // C.UTF-8 carries the full Unicode classes; a private locale object leaves the global one alone.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // Without the locale no character beyond ASCII counts as a letter, so titles lose those
  // characters instead of failing.
  return utf8 && iswalnum_l(static_cast<wint_t>(c), utf8);
}

// `filesize` when present (whatever it holds), else `filesize_approx`; only a non-negative integer counts.
std::optional<std::uint64_t> info_size(const json& info) {
  // fetch_link's info is null until the info line has come, so earlier progress lines have no
  // known size.
  if (!info.is_object()) return std::nullopt;
  const char* key = info.contains("filesize") ? "filesize" : "filesize_approx";
  auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Reads one field of a progress line, which may be a fraction such as "1048576.0". A field without
// a number, such as yt-dlp's "NA", gives nullopt, and so do negative numbers, infinity and NaN.
std::optional<std::uint64_t> progress_number(std::string_view field) {
  field = base::trim(field);
  if (field.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != field.data() + field.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  // The literal is 2^64. Converting a double that large to a 64-bit integer is undefined, so it is
  // capped first.
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

std::optional<std::string> run_name() { return base::random_hex(8); }

// Accepts a file directly in the folder, not deeper: for "/d/imports", "/d/imports/a.mp4" passes,
// while "/d/imports/x/a.mp4" and "/d/imports/../a.mp4" do not. The comparison is on the text of
// the paths; links are not followed.
bool inside(const fs::path& file, const fs::path& folder) {
  fs::path f = file.lexically_normal(), d = folder.lexically_normal();
  if (!d.empty() && !d.has_filename()) d = d.parent_path();  // "a/b/" -> "a/b"
  auto fi = f.begin(), di = d.begin();
  for (; di != d.end(); ++di, ++fi)
    if (fi == f.end() || *fi != *di) return false;
  return fi != f.end() && std::next(fi) == f.end() && *fi != ".." && *fi != ".";
}

// Never replaces an existing file. false with errno EEXIST when `to` is taken.
bool move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL comes from a file system without the flag, ENOSYS from a kernel without the call. Any
  // other error is final and stays in errno, where fetch_link looks for EEXIST.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: link() refuses an existing name just as atomically.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Holds the first 256 KiB of a pipe and drains the rest, so the child never blocks on it.
void read_error_text(int fd, std::string& out) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (out.size() < kErrKeep) out.append(buf, std::min(static_cast<size_t>(n), kErrKeep - out.size()));
  }
}

// Why fetch_link stopped its own child. The flags outlive the reading loop, because the failure
// code is chosen only after the child has been reaped.
struct Limits {
  bool too_long = false, too_large = false, live = false;
  bool any() const { return too_long || too_large || live; }
};

}  // namespace

std::optional<std::string> check_link_address(std::string_view url) {
  std::string_view t = base::trim(url);
  if (!(t.starts_with("https://") || t.starts_with("http://")) || t.size() > 2048) return std::nullopt;
  // decode_at sets `len` to the bytes it used, so the loop steps by whole characters and finds
  // Unicode blanks as well as ASCII ones.
  for (size_t pos = 0, len = 0; pos < t.size(); pos += len)
    if (base::unicode_space(base::decode_at(t, pos, len))) return std::nullopt;
  return std::string(t);
}

// "clip.mp4" becomes "clip (2).mp4" when taken, and "a.tar.gz" becomes "a.tar (2).gz". A leading
// dot starts no extension, so ".mp4" becomes ".mp4 (2)". The name was free only when looked at:
// move onto it with move_no_replace.
std::optional<fs::path> unique_file_name(const fs::path& folder, const std::string& name) {
  fs::path first = folder / name;
  if (!name_taken(first)) return first;
  std::string stem = name, ext;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 2; n <= 999; ++n) {
    fs::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!name_taken(candidate)) return candidate;
  }
  return std::nullopt;
}

void remove_fetch_files(const fs::path& folder, const std::string& run) {
  // Every name begins with the empty string, so an empty run name would clear the whole folder.
  if (run.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (base::lossy_utf8(it->path().filename().string()).starts_with(run)) {
      // A separate error code, so one entry that cannot be removed does not end the loop over the
      // others.
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

// The first row with a matching phrase wins, so the order of the rows is their priority: "Unable
// to download webpage: HTTP Error 404" gives link_inaccessible, because that row stands before
// offline. Text that matches nothing gives link_unavailable.
std::string classify_ytdlp_error(std::string_view text) {
  struct Row {
    const char* code;
    std::initializer_list<const char*> phrases;
  };
  static const Row rows[] = {
      {"disk_full", {"no space left", "errno 28", "disk full"}},
      {"link_unavailable", {"not a bot", "http error 429", "too many requests"}},
      {"link_unsupported", {"unsupported url", "is not a valid url", "no suitable extractor"}},
      {"link_inaccessible",
       {"private video", "video is private", "this video is private", "video unavailable", "has been removed",
        "has been deleted", "no longer available", "not available", "does not exist", "members-only",
        "join this channel", "sign in to confirm your age", "age-restricted", "this post is", "account is private",
        "http error 404", "http error 410"}},
      {"offline",
       {"unable to download webpage", "getaddrinfo", "name or service not known",
        "temporary failure in name resolution", "nodename nor servname", "network is unreachable",
        "connection refused", "timed out", "no route to host", "failed to resolve", "errno 11001",
        "unable to connect", "connection reset"}},
      {"link_not_video", {"no video formats found", "requested format is not available", "no formats"}},
  };
  // The phrases are compared with lowered text, so a new one must be written in lower case.
  const std::string lower = base::ascii_lower(text);
  for (const Row& row : rows)
    for (const char* phrase : row.phrases)
      if (lower.find(phrase) != std::string::npos) return row.code;
  return "link_unavailable";
}

// A blank is only noted and written before the next kept character, so none stands at the start
// and runs shrink to one: "A/B: 2!" becomes "A B 2".
std::string clean_video_title(std::string_view title) {
  std::string out;
  bool blank = false;
  for (size_t pos = 0, len = 0; pos < title.size(); pos += len) {
    char32_t c = base::decode_at(title, pos, len);
    // Broken bytes count as a blank whatever decode_at answers for them, which keeps the file name
    // valid UTF-8.
    bool valid = base::valid_utf8(title.substr(pos, len));
    if (valid && (c == '-' || unicode_alnum(c))) {
      if (blank && !out.empty()) out += ' ';
      blank = false;
      out.append(title.substr(pos, len));
    } else {
      blank = true;
    }
  }
  out = std::string(base::first_chars(out, 80));
  return out.empty() ? "video" : out;
}

// The fields follow the progress template in fetch_link: downloaded, total, estimated total,
// status. Video and audio come as separate parts that each count from zero, so m_base sums the
// ended parts and m_current holds the running one. After a video part finished at 50,000,000, an
// audio line "4000000 5000000 NA downloading" gives 54,000,000 of 55,000,000 when no size is
// announced.
std::optional<LinkProgressCounter::Emit> LinkProgressCounter::line(std::string_view rest,
                                                                   std::optional<std::uint64_t> size) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    size_t blank = rest.find(' ', start);
    fields.push_back(rest.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  std::uint64_t d = progress_number(fields[0]).value_or(0);
  std::optional<std::uint64_t> t;
  if (fields.size() > 1) t = progress_number(fields[1]);
  if (!t && fields.size() > 2) t = progress_number(fields[2]);
  bool finished = fields.size() > 3 && fields[3] == "finished";

  // A count that falls means a new part began without a "finished" line for the last one, whose
  // bytes are kept in the base.
  if (d < m_current) {
    m_base += m_current;
    m_current = 0;
  }
  // `d` already covers the whole part, so m_current is dropped, not added as well.
  if (finished) {
    m_base += d;
    m_current = 0;
  } else {
    m_current = d;
  }
  std::uint64_t downloaded = m_base + m_current;
  std::uint64_t total;
  // The announced size is used only while it exceeds what has arrived, so the total never lies
  // below the downloaded bytes.
  if (size && *size > downloaded)
    total = *size;
  else if (finished)
    total = downloaded;
  else
    total = m_base + std::max(t.value_or(0), m_current);
  // Emits at the end of a part or after at least 1 MiB more. The first comparison keeps the
  // unsigned difference from wrapping.
  if (!(finished || (downloaded >= m_last && downloaded - m_last >= 1048576))) return std::nullopt;
  m_last = downloaded;
  return Emit{downloaded, total};
}

// `progress` runs on the calling thread between two stdout lines, so a slow callback holds up the
// reading.
json fetch_link(const core::AppPaths& paths, const core::SharedSlot& slot, const std::string& url,
                const ProgressFn& progress, const std::optional<LinkDestination>& destination) {
  auto address = check_link_address(url);
  if (!address) return failure("link_unsupported");
  const bool fetch_mode = !destination;
  std::error_code ec;
  fs::path dest = fetch_mode ? paths.data_dir / "imports" : destination->folder;
  // Absolute, because inside() later compares it with the path yt-dlp prints.
  dest = fs::absolute(dest, ec);
  if (ec) return failure("disk_full");
  fs::create_directories(dest, ec);
  if (ec || !fs::is_directory(dest)) return failure("disk_full");

  const auto run_id = run_name();
  if (!run_id) return failure("link_unavailable");
  const std::string& run = *run_id;
  const std::string program = pick_ytdlp(paths);

  base::SpawnOptions opts;
  opts.program = program;
  // "bv*+ba/b" takes the best video with the best audio, else the best single file. Fetch mode
  // prefers up to 1080 lines and h264. --newline puts each progress report on a line of its own,
  // which the reader needs.
  opts.args = {"--ignore-config", "--no-playlist", "--no-warnings", "--quiet", "--progress", "--newline", "--no-mtime",
               "-f", "bv*+ba/b", "-S", fetch_mode ? "res:1080,vcodec:h264,ext:mp4:m4a" : "res,fps,ext:mp4:m4a",
               "--merge-output-format", "mp4", "--remux-video", "mp4"};
  // Lets yt-dlp apply the limit itself when the info line announces no size.
  if (fetch_mode) opts.args.insert(opts.args.end(), {"--max-filesize", "8589934592"});
  // --print alone would only simulate, hence --no-simulate. The tags and the order of the fields
  // must match `handle` and LinkProgressCounter::line.
  opts.args.insert(
      opts.args.end(),
      {"--no-simulate", "--print",
       "before_dl:ZENTORIA_INFO %(.{title,duration,is_live,extractor_key,filesize,filesize_approx})j", "--print",
       "after_move:ZENTORIA_FILE %(filepath)s", "--progress-template",
       "download:ZENTORIA_PROGRESS %(progress.downloaded_bytes)s %(progress.total_bytes)s "
       "%(progress.total_bytes_estimate)s %(progress.status)s",
       "--cache-dir", (paths.data_dir / "cache" / "yt-dlp").string(), "-P", dest.string(), "-o", run + ".%(ext)s"});
  if (paths.ffmpeg_dir) opts.args.insert(opts.args.end(), {"--ffmpeg-location", paths.ffmpeg_dir->string()});
  bool node_path = !paths.node.empty() && paths.node.front() == '/' && path_exists(paths.node);
  opts.args.insert(opts.args.end(), {"--js-runtimes", node_path ? "node:" + paths.node : std::string("node")});
  opts.args.insert(opts.args.end(), {"--", *address});
  opts.in = base::Stdio::null;
  opts.out = base::Stdio::pipe;
  opts.err = base::Stdio::pipe;
  // A cancel kills the child's whole process group; with its own group that takes in the helpers
  // yt-dlp starts and leaves this process out.
  opts.new_group = true;

  base::UniqueFd out, err;
  pid_t pid = -1;
  {
    // Held from the check until the child is stored: two runs cannot both find the slot empty, and
    // a cancel cannot miss a child that has just started.
    std::lock_guard lock(slot->mutex);
    // One run per slot: a second one never takes, waits for or stops the first one's child.
    if (slot->child) return failure("link_unavailable");
    LINK_CANCELLED = false;
    auto child = base::Child::spawn(opts);
    if (!child) return failure("link_unavailable");
    out = std::move(child->stdout_fd());
    err = std::move(child->stderr_fd());
    pid = child->pid();
    slot->child = std::move(*child);
  }
  std::string error_text;
  // Both pipes must be read at once: a child stuck on a full stderr would never end its stdout.
  // error_text belongs to this thread until the join.
  std::thread err_reader(read_error_text, err.get(), std::ref(error_text));

  json info;
  Limits limits;
  std::optional<fs::path> output;
  LinkProgressCounter counter;
  // Answers false to stop the reading. The prefixes cut off are 14, 18 and 14 bytes long, their
  // blank included.
  auto handle = [&](std::string_view line) -> bool {
    if (line.starts_with("ZENTORIA_INFO ")) {
      info = base::parse_untrusted_json(line.substr(14));
      if (info.is_discarded()) info = nullptr;
      if (!info.is_object()) return true;
      auto d = info.find("duration");
      if (fetch_mode && d != info.end() && d->is_number() && d->get<double>() > kMaxSeconds) limits.too_long = true;
      auto live = info.find("is_live");
      if (live != info.end() && live->is_boolean() && live->get<bool>()) limits.live = true;
      auto size = info_size(info);
      if (fetch_mode && size && *size > kMaxBytes) limits.too_large = true;
      if (limits.any()) {
        // This stop uses the same kill as a cancel from outside, so its marks are cleared at once;
        // otherwise the run would report "cancelled" instead of the limit it hit.
        cancel_link_fetch(slot);
        LINK_CANCELLED = false;
        take_link_cancel(pid);
        return false;
      }
    } else if (line.starts_with("ZENTORIA_PROGRESS ")) {
      if (auto e = counter.line(line.substr(18), info_size(info)); e && progress) progress(e->downloaded, e->total);
    } else if (line.starts_with("ZENTORIA_FILE ")) {
      output = fs::path(std::string(base::trim(line.substr(14))));
    }
    return true;
  };
  {
    // yt-dlp's lines are short; a longer one is cut, never acted on, and holds no more memory.
    LineReader reader(out.get(), kMaxToolLine);
    while (auto line = reader.next())
      if (!line->cut && !handle(line->text)) break;
  }
  // Closed before the wait: after an early break nobody reads this pipe, and a child still writing
  // could block on it for good.
  out.reset();

  std::optional<base::Child> child;
  {
    // Once the child is out of the slot, a cancel finds nothing to stop. The wait comes after the
    // lock is released, so it holds up nobody who needs the slot.
    std::lock_guard lock(slot->mutex);
    if (slot->child && slot->child->pid() == pid) {
      child = std::move(slot->child);
      slot->child.reset();
    }
  }
  bool success = false;
  if (child) success = child->wait().success();
  // The thread reads until the pipe's last writer is gone, and `err` has to stay open until then.
  err_reader.join();
  err.reset();
  error_text = base::lossy_utf8(error_text);

  LINK_CANCELLED.exchange(false);
  // Asked first, since a killed child also looks like a failed one. Taking the id out matters too:
  // the system reuses process ids, and a stale entry would mark a later run as cancelled.
  if (take_link_cancel(pid)) {
    remove_fetch_files(dest, run);
    return failure("cancelled");
  }
  if (limits.too_long) {
    remove_fetch_files(dest, run);
    return failure("video_too_long");
  }
  // Looked for before the file check, which would report the absent file under another code.
  const bool said_too_large = base::ascii_lower(error_text).find("larger than max-filesize") != std::string::npos ||
                              error_text.find("File is larger") != std::string::npos;
  if (fetch_mode && (limits.too_large || said_too_large)) {
    remove_fetch_files(dest, run);
    return failure("link_too_large");
  }
  if (limits.live) {
    remove_fetch_files(dest, run);
    return failure("link_unsupported");
  }
  bool have_file = output && inside(*output, dest) && path_exists(*output);
  if (!have_file || !success) {
    remove_fetch_files(dest, run);
    // A clean exit without a file means there was nothing to download; after a failed exit the
    // error text decides, even if a file exists.
    if (!have_file && success) return failure("link_not_video");
    return failure(classify_ytdlp_error(error_text).c_str());
  }

  const std::string title = info.is_object() && info.contains("title") && info["title"].is_string()
                                ? info["title"].get<std::string>()
                                : std::string();
  const std::string clean = clean_video_title(title);
  bool moved = false;
  fs::path final_path;
  // Another run can take a name between the choice and the move, so EEXIST picks a new one, up to
  // eight times. Title "A/B" and a run name starting with 401726 give "A B 401726.mp4".
  for (int attempt = 0; attempt < 8 && !moved; ++attempt) {
    std::optional<fs::path> target;
    if (fetch_mode) {
      std::string name = clean + " " + run.substr(0, 6) + ".mp4";
      target = attempt == 0 ? std::optional(dest / name) : unique_file_name(dest, name);
    } else {
      // The path must lie on the same file system as destination->folder, because neither rename
      // nor link crosses to another.
      target = destination->name(clean + ".mp4");
    }
    if (!target) break;
    if (move_no_replace(*output, *target)) {
      moved = true;
      final_path = *target;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (!moved) {
    remove_fetch_files(dest, run);
    return failure("disk_full");
  }
  remove_fetch_files(dest, run);

  // Every key is present from the start; what yt-dlp did not tell stays null. The title is the
  // original one, not the cleaned file name.
  json result{{"ok", true}, {"path", final_path.string()}, {"title", nullptr}, {"durationSec", nullptr},
              {"platform", nullptr}};
  if (!title.empty()) result["title"] = title;
  if (info.is_object()) {
    if (auto d = info.find("duration"); d != info.end() && d->is_number()) result["durationSec"] = *d;
    if (auto k = info.find("extractor_key"); k != info.end() && k->is_string())
      result["platform"] = base::ascii_lower(k->get<std::string>());
  }
  return result;
}

fs::path downloads_dir(const std::optional<std::string>& xdg_config_home, const std::optional<std::string>& home_env,
                       const std::optional<std::string>& tmpdir) {
  if (auto folder = base::downloads_folder(xdg_config_home, home_env)) return *folder;
  // An empty TMPDIR counts as unset.
  return tmpdir && !tmpdir->empty() ? fs::path(*tmpdir) : fs::path("/tmp");
}

fs::path downloads_dir() {
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  return downloads_dir(env("XDG_CONFIG_HOME"), env("HOME"), env("TMPDIR"));
}

}  // namespace zentoria::clips

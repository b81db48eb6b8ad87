/*
 * Chooses which yt-dlp program to run and keeps a writable copy of it up to date in the data
 * folder. pick_ytdlp compares the versions of the shipped and the data copy. ytdlp_self_update
 * runs at most one attempt a day, guarded by a stamp file: it seeds the data copy from the shipped
 * one when needed, then runs its own updater. A failed update removes the data copy, so the next
 * pick falls back to the shipped one.
 */
#include "clips/ytdlp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "base/clock.h"
#include "base/json_file.h"
#include "base/text.h"

namespace zentoria::clips {

namespace fs = std::filesystem;

namespace {

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// A relative program would be looked up in PATH or read as an option: absolute only.
std::string absolute_text(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p.string() : a.string();
}

}  // namespace

std::optional<fs::path> shipped_ytdlp(const core::AppPaths& paths) {
  if (!paths.yt_dlp || !path_exists(*paths.yt_dlp)) return std::nullopt;
  return paths.yt_dlp;
}

fs::path ytdlp_data_path(const fs::path& data_dir) { return data_dir / "bin" / "yt-dlp"; }
fs::path ytdlp_stamp_path(const fs::path& data_dir) { return data_dir / "bin" / "yt-dlp.checked"; }

std::optional<std::string> ytdlp_version(const fs::path& program) {
  base::SpawnOptions opts;
  opts.program = absolute_text(program);
  opts.args = {"--version"};
  opts.new_group = true;
  // A hung tool must not hold the run that asked forever.
  auto run = base::run_with_timeout(opts, std::chrono::seconds(30), 64 * 1024);
  if (!run || run->timed_out || !run->status.success()) return std::nullopt;
  std::string text(base::trim(base::lossy_utf8(run->out)));
  if (text.empty()) return std::nullopt;
  return text;
}

// Plain text comparison fits yt-dlp's versions because they are dates with padded fields:
// "2024.08.06" is less than "2024.12.13" since '0' sorts before '1'.
bool version_less(const std::string& a, const std::string& b) { return a < b; }

std::string pick_ytdlp(const core::AppPaths& paths) {
  const fs::path data = ytdlp_data_path(paths.data_dir);
  auto shipped = shipped_ytdlp(paths);
  // Without a shipped copy there is nothing to compare, so the data copy is taken on existence
  // alone and its version is not asked.
  if (!shipped) return path_exists(data) ? absolute_text(data) : std::string("yt-dlp");
  std::optional<std::string> v_data = path_exists(data) ? ytdlp_version(data) : std::nullopt;
  if (!v_data) return absolute_text(*shipped);
  auto v_ship = ytdlp_version(*shipped);
  if (!v_ship) return absolute_text(data);
  // On equal versions the data copy wins.
  return version_less(*v_data, *v_ship) ? absolute_text(*shipped) : absolute_text(data);
}

void kill_process_group(base::Child& child) {
  // A pid of 0 would make kill signal the caller's own process group. The negative pid below
  // addresses a group, so the child must have been started with new_group.
  if (child.pid() <= 0 || child.reaped()) return;
  ::kill(-child.pid(), SIGKILL);
  ::kill(child.pid(), SIGKILL);
}

std::uint64_t parse_ytdlp_stamp(const std::string& raw) {
  std::string_view text = base::trim(raw);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. At 1844674407370955161 a further digit 5
    // still fits and gives UINT64_MAX, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

void ytdlp_self_update(const fs::path& data_dir, const fs::path& shipped, const SelfUpdateOptions& options) {
  const fs::path bin = data_dir / "bin";
  const fs::path data = ytdlp_data_path(data_dir);
  const fs::path stamp = ytdlp_stamp_path(data_dir);
  const std::uint64_t now = options.now();

  auto text = base::read_file(stamp);
  std::uint64_t last = text ? parse_ytdlp_stamp(*text) : 0;
  // The first test also keeps the unsigned subtraction from wrapping. With a stamp of 1000000, a
  // run at 1086399 returns and one at 1086400 goes on. A missing or unreadable stamp counts as 0.
  if (last >= now || now - last < 86400) return;

  std::error_code ec;
  // The folder must exist before the stamp is written. The stamp goes in before the attempt, so a
  // failed attempt also uses up the day.
  fs::create_directories(bin, ec);
  (void)base::write_file(stamp, std::to_string(now));

  auto v_ship = ytdlp_version(shipped);
  std::optional<std::string> v_data = path_exists(data) ? ytdlp_version(data) : std::nullopt;
  // The data copy updates itself in place when it runs and is not older than the shipped one, or
  // when the shipped one gives no version. Otherwise it is first replaced by the shipped copy.
  bool update_in_place = v_data && (!v_ship || !version_less(*v_data, *v_ship));
  if (!update_in_place) {
    // Copying to a neighbouring name and renaming keeps a half-written file from ever standing at
    // the data path.
    fs::path temp = data;
    temp += ".copy";
    remove_quietly(temp);
    fs::copy_file(shipped, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, data, ec);
    if (ec) {
      remove_quietly(temp);
      return;
    }
    ::chmod(data.c_str(), 0755);
  }

  base::SpawnOptions opts;
  opts.program = absolute_text(data);
  opts.args = {"-U"};
  opts.in = opts.out = opts.err = base::Stdio::null;
  opts.new_group = true;
  auto child = base::Child::spawn(opts);
  if (!child) {
    remove_quietly(data);
    return;
  }
  std::optional<base::ExitStatus> status;
  // With the defaults, 240 looks 500 ms apart allow about two minutes.
  for (int look = 0; look < options.max_looks; ++look) {
    status = child->try_wait();
    if (status) break;
    std::this_thread::sleep_for(options.look_interval);
  }
  if (!status) {
    kill_process_group(*child);
    // Reaps the killed child, so that no zombie is left and the file is removed after it has
    // ended.
    child->wait();
    remove_quietly(data);
    return;
  }
  // A successful exit is not enough: the updated program must also still report a version.
  if (!status->success() || !ytdlp_version(data)) remove_quietly(data);
}

void ytdlp_self_update(const fs::path& data_dir, const fs::path& shipped) {
  ytdlp_self_update(data_dir, shipped, SelfUpdateOptions{[] { return base::now_secs(); }});
}

}  // namespace zentoria::clips

/*
 * Works out where the application's data and tools are, and holds the one shared AppState of the
 * process. resource_dir finds the folder that contains "runtime", and locate_app_paths turns it,
 * with the data folder, into an AppPaths. The environment and the build settings are read in the
 * overloads without parameters, which pass them to overloads that take them as arguments. The
 * state must be registered before state() returns anything but null.
 */
#include "core/app_state.h"

#include "core/config.h"
#include "base/text.h"
#include "base/user_dirs.h"

#include <unistd.h>

#include <cstdlib>

namespace zentoria::core {

namespace fs = std::filesystem;

namespace {

// Guards the g_state pointer, not the AppState behind it, which has its own locks and atomics.
std::mutex g_state_mutex;
std::shared_ptr<AppState> g_state;

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);  // follows links: a dangling link is missing
}

std::optional<fs::path> if_exists(const fs::path& p) { return path_exists(p) ? std::optional<fs::path>(p) : std::nullopt; }

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

AppPaths clone_app_paths(const AppPaths& paths) { return paths; }

std::string simplify_path(const std::string& path) {
  if (!base::valid_utf8(path)) return path;
  // Eight characters are dropped and two backslashes put back, so \\?\UNC\server\share becomes
  // \\server\share.
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + path.substr(8);
  // Needs a drive letter and a colon after the prefix: \\?\C:\x becomes C:\x, while a volume name
  // keeps its prefix. The test against 0x80 rules out letters that a locale adds beyond ASCII.
  if (path.starts_with("\\\\?\\") && path.size() >= 6 && std::isalpha(static_cast<unsigned char>(path[4])) &&
      static_cast<unsigned char>(path[4]) < 0x80 && path[5] == ':')
    return path.substr(4);
  return path;
}

fs::path data_dir_or_temp(const std::optional<std::string>& xdg_data_home, const std::optional<std::string>& home) {
  // An empty or relative XDG_DATA_HOME is ignored, as the XDG rules ask, and the home folder is
  // tried next.
  if (xdg_data_home && !xdg_data_home->empty() && fs::path(*xdg_data_home).is_absolute())
    return fs::path(*xdg_data_home) / kAppIdentifier;
  // The same home folder as the session files: HOME, else the user database.
  if (auto folder = base::home_folder(home)) return *folder / ".local" / "share" / kAppIdentifier;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "Zentoria";
}

fs::path data_dir_or_temp() { return data_dir_or_temp(env("XDG_DATA_HOME"), env("HOME")); }

AppPaths locate_app_paths(const fs::path& data_dir, const std::optional<fs::path>& resource_dir,
                          const fs::path& dev_pipeline) {
  AppPaths p;
  p.data_dir = simplify_path(data_dir.string());
  p.node = "node";
  p.pipeline = dev_pipeline;
  // The values set so far are the fallbacks. Below, node and pipeline are replaced only if their
  // shipped files exist, while the other tools stay empty when missing.
  if (!resource_dir) return p;
  const fs::path runtime = fs::path(simplify_path(resource_dir->string())) / "runtime";
  if (path_exists(runtime / "bin/node")) p.node = (runtime / "bin/node").string();
  if (path_exists(runtime / "pipeline/pipeline.mjs")) p.pipeline = runtime / "pipeline/pipeline.mjs";
  p.ffmpeg_dir = if_exists(runtime / "ffmpeg");
  p.assets_dir = if_exists(runtime / "assets");
  p.yt_dlp = if_exists(runtime / "yt-dlp/yt-dlp");
  p.whisper = if_exists(runtime / "whisper/whisper-cli");
  return p;
}

std::optional<fs::path> resource_dir(const fs::path& exe_dir, const std::optional<fs::path>& dev_dir) {
  // The folder beside the executable is tried first, so an installed runtime wins over the
  // development one.
  if (path_exists(exe_dir / "runtime")) return exe_dir;
  if (dev_dir && path_exists(*dev_dir / "runtime")) return dev_dir;
  return std::nullopt;
}

std::optional<fs::path> resource_dir() {
  return resource_dir(base::executable_dir(), dev_tree_path(ZENTORIA_DEV_RESOURCES));
}

std::optional<fs::path> dev_tree_path(const fs::path& path) {
#ifdef ZENTORIA_DEV_TREE
  return path;
#else
  (void)path;
  return std::nullopt;
#endif
}

std::shared_ptr<AppState> state() {
  std::lock_guard lock(g_state_mutex);
  // Returns a shared pointer by copy, so the caller keeps the state alive after the lock is
  // released.
  return g_state;
}

void register_state(std::shared_ptr<AppState> s) {
  std::lock_guard lock(g_state_mutex);
  if (!g_state) g_state = std::move(s);
}

}  // namespace zentoria::core

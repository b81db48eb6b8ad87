/*
 * Works out the home, Downloads and executable folders from values the caller passes in, the user
 * database, user-dirs.dirs and /proc. The environment variables come in as arguments, so nothing
 * here reads the environment itself. downloads_folder settles the home first, because the default
 * config folder, "$HOME" entries and the final fallback all depend on it.
 */
#include "base/user_dirs.h"

#include "base/text.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string_view>
#include <vector>

namespace zentoria::base {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> passwd_home() {
  // sysconf gives -1 when the system states no limit; the buffer then takes 16384 bytes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An account without an entry returns 0 with `found` null, so both are tested. pw_dir points
  // into `buffer`, hence the copy into a path before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      !*found->pw_dir)
    return std::nullopt;
  return fs::path(found->pw_dir);
}

// xdg-user-dirs value: "$HOME/…", "$HOME" or an absolute path, inside double quotes.
std::optional<fs::path> user_dir_value(std::string_view value, const std::optional<fs::path>& home) {
  value = trim(value);
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  std::string text;
  // Stops before the closing quote. A backslash gives way to the character after it, unless that
  // is the closing quote, in which case the backslash itself is kept.
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    text += value[i];
  }
  if (text == "$HOME" || text.starts_with("$HOME/")) {
    if (!home) return std::nullopt;
    // Leading slashes must go, since joining an absolute path would discard the home: with
    // /home/u, "$HOME/Downloads" leaves "/Downloads", then "Downloads", then /home/u/Downloads.
    std::string rest = text.substr(5);
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return rest.empty() ? *home : *home / rest;
  }
  if (!text.empty() && text.front() == '/') return fs::path(text);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> home_folder(const std::optional<std::string>& home) {
  if (home && !home->empty()) return fs::path(*home);
  return passwd_home();
}

std::optional<fs::path> downloads_folder(const std::optional<std::string>& xdg_config_home,
                                         const std::optional<std::string>& home_env) {
  const auto home = home_folder(home_env);
  std::optional<fs::path> config;
  if (xdg_config_home && !xdg_config_home->empty())
    config = fs::path(*xdg_config_home);
  else if (home)
    config = *home / ".config";
  if (config) {
    // A missing file needs no check: getline fails at once and the home folder is returned.
    std::ifstream file(*config / "user-dirs.dirs");
    std::string line;
    std::optional<fs::path> found;
    while (std::getline(file, line)) {
      std::string_view text = trim(line);
      constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
      if (!text.starts_with(kKey)) continue;
      text.remove_prefix(kKey.size());
      text = trim(text);
      // Also turns away longer names that begin with the key, whose next character is not "=".
      if (text.empty() || text.front() != '=') continue;
      text.remove_prefix(1);
      if (auto dir = user_dir_value(text, home)) found = dir;  // the last entry wins, as in xdg-user-dirs
    }
    if (found) return found;
  }
  return home;
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace zentoria::base

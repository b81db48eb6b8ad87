// The temporary HOME/XDG tree of a test harness that lives until the test program exits.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace zentoria::test {

struct HarnessHome {
  std::filesystem::path root, home, xdg, data, session_dir;

  // Makes /tmp/<prefix>-XXXXXX with home/, xdg/ and data/, points HOME and XDG_DATA_HOME of the
  // whole process there, and removes the tree at exit.
  explicit HarnessHome(const std::string& prefix) {
    namespace fs = std::filesystem;
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    root = ::mkdtemp(tmpl.data());
    remove_at_exit(root);
    home = root / "home";
    xdg = root / "xdg";
    data = root / "data";
    for (const auto& d : {home, xdg, data}) fs::create_directories(d);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    session_dir = xdg / "Zentoria";
  }

 private:
  static void remove_at_exit(const std::filesystem::path& dir) {
    static std::mutex mutex;
    static std::vector<std::filesystem::path> dirs;
    std::lock_guard lock(mutex);
    if (dirs.empty())
      std::atexit([] {
        for (const auto& d : dirs) {
          std::error_code ec;
          std::filesystem::remove_all(d, ec);
        }
      });
    dirs.push_back(dir);
  }
};

}  // namespace zentoria::test

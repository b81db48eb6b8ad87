#pragma once

#include <string_view>

#ifdef ZENTORIA_AUTOMATION
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#endif

namespace zentoria::shell {

#ifdef ZENTORIA_AUTOMATION
inline double monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Test builds only: the window bench times a bridge call's steps in the window's process and the
// page's, on the one clock both read (the page through __zentoriaMono). Each step is a line
// "<ms> <side> <step> <name>" appended to the file ZENTORIA_AUTOMATION_MARKS names; one write per
// line, so the two processes' lines never mix.
inline void bridge_mark(const char* side, const char* step, std::string_view name = "") {
  static const int fd = [] {
    const char* path = std::getenv("ZENTORIA_AUTOMATION_MARKS");
    return path && *path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
  }();
  if (fd < 0) return;
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%.3f %s %s %.*s\n", monotonic_ms(), side, step,
                              static_cast<int>(std::min<std::size_t>(name.size(), 64)), name.data());
  if (n > 0 && write(fd, line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)) < 0) return;
}
#else
inline void bridge_mark(const char*, const char*, std::string_view = "") {}
#endif

}  // namespace zentoria::shell

// Starting a private X server or session bus for a test.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/child.h"

namespace zentoria::test {

// Starts `program args` into `slot` and reads the first line it prints (the display or bus
// address); the deadline only keeps a broken machine from hanging the suite.
inline std::optional<std::string> start_and_read_line(std::optional<base::Child>& slot, const std::string& program,
                                                      std::vector<std::string> args) {
  auto path = base::find_program(program, base::Env::current());
  if (!path) return std::nullopt;
  auto child = base::Child::spawn({.program = *path, .args = std::move(args), .err = base::Stdio::null});
  if (!child) return std::nullopt;
  slot.emplace(std::move(*child));
  std::string line;
  pollfd p{slot->stdout_fd().get(), POLLIN, 0};
  while (poll(&p, 1, 30000) > 0) {
    char c;
    if (read(p.fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

}  // namespace zentoria::test

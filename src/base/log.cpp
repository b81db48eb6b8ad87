/*
 * Builds the whole line before locking, so the mutex all callers share covers only the write and
 * the flush.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace zentoria::base {

void console_line(std::string_view message) {
  static std::mutex mutex;
  std::string line = "[app] ";
  line.append(message);
  line += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zentoria::base

/*
 * Reads the wall clock as whole Unix seconds, so readings can go backwards when it is set.
 */
#include "base/clock.h"

#include <chrono>

namespace zentoria::base {

std::uint64_t now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace zentoria::base

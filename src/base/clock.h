#pragma once

#include <cstdint>

namespace zentoria::base {

// Whole seconds since the Unix epoch; 0 when the clock is set before 1970.
std::uint64_t now_secs();

}  // namespace zentoria::base

#pragma once

#include <cstdint>

namespace zentoria::app {

// The interface proved it is alive at `now` (Unix seconds): sets LAST_ALIVE.
void renderer_alive(std::uint64_t now);

}  // namespace zentoria::app

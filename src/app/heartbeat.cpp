#include "app/heartbeat.h"

#include "app/flags.h"

namespace zentoria::app {

// A single word without ordering: a heartbeat lost to a racing reload is repaired by the next one.
void renderer_alive(std::uint64_t now) { LAST_ALIVE.store(now, std::memory_order_relaxed); }

}  // namespace zentoria::app

#pragma once

#include <functional>

namespace zentoria::base {

// Runs blocking work on a pool that grows whenever every worker is busy, so a long task never
// queues others behind it; idle workers end after a while.
void run_blocking(std::function<void()> task);

}  // namespace zentoria::base

#pragma once

#include <atomic>

#include "app/app_state.h"

namespace zentoria::clips {

// Set when a running link fetch is stopped from outside; the fetch reads and clears it.
inline std::atomic<bool> LINK_CANCELLED{false};

// Stops the yt-dlp child of the slot with its process group and marks the fetch cancelled;
// an empty slot changes nothing. The child stays in the slot for its runner to reap.
void cancel_link_fetch(const app::SharedSlot& slot);

}  // namespace zentoria::clips

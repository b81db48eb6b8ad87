#pragma once

#include <sys/types.h>

#include <atomic>

#include "core/app_state.h"

namespace zentoria::clips {

// Set when a running link fetch is stopped from outside; the fetch reads and clears it.
inline std::atomic<bool> LINK_CANCELLED{false};

// Stops the yt-dlp child of the slot with its process group and marks the fetch cancelled;
// an empty slot changes nothing. The child stays in the slot for its runner to reap.
void cancel_link_fetch(const core::SharedSlot& slot);

// Whether cancel_link_fetch stopped the child with this id; forgets it. The flag above is
// shared by both slots, so a run decides on its own child alone: a download that ends while a
// fetch is cancelled must not lose its file.
bool take_link_cancel(pid_t pid);

}  // namespace zentoria::clips

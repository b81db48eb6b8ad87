#pragma once

#include "core/app_state.h"

namespace zentoria::live {

// Takes the live watcher out of its slot, asks it to stop, kills and reaps it. Never fails.
void stop_live(const core::SharedSlot& slot);

}  // namespace zentoria::live

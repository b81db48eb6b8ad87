#include "clips/link_cancel.h"

#include <csignal>

namespace zentoria::clips {

void cancel_link_fetch(const app::SharedSlot& slot) {
  if (!slot) return;
  std::lock_guard lock(slot->mutex);
  if (!slot->child) return;
  LINK_CANCELLED = true;
  slot->child->kill(SIGKILL);
}

}  // namespace zentoria::clips

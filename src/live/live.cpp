#include "live/live.h"

#include <string_view>

namespace zentoria::live {

void stop_live(const core::SharedSlot& slot) {
  std::optional<base::Child> child;
  {
    std::lock_guard lock(slot->mutex);
    child.swap(slot->child);
  }
  if (!child) return;
  if (child->stdin_fd()) {
    constexpr std::string_view kStop = "{\"cmd\":\"stop\"}\n";
    // A watcher that has already exited has nothing left to stop.
    (void)base::write_to_child(child->stdin_fd().get(), kStop);
    child->stdin_fd().reset();
  }
  child->kill();
  child->wait();
}

}  // namespace zentoria::live

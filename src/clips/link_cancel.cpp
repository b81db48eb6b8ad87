/*
 * Stops a link fetch by killing its process group while holding the slot's lock, and remembers the
 * child's id until the run asks whether it was cancelled.
 */
#include "clips/link_cancel.h"

#include <mutex>
#include <set>

#include "clips/ytdlp.h"

namespace zentoria::clips {

namespace {

std::mutex g_cancelled_mutex;
std::set<pid_t> g_cancelled;

}  // namespace

void cancel_link_fetch(const core::SharedSlot& slot) {
  if (!slot) return;
  std::lock_guard lock(slot->mutex);
  if (!slot->child) return;
  LINK_CANCELLED = true;
  {
    std::lock_guard cancelled(g_cancelled_mutex);
    // Recorded before the kill, so a run that sees its child end finds the id.
    g_cancelled.insert(slot->child->pid());
  }
  kill_process_group(*slot->child);
}

bool take_link_cancel(pid_t pid) {
  std::lock_guard lock(g_cancelled_mutex);
  return g_cancelled.erase(pid) > 0;
}

}  // namespace zentoria::clips

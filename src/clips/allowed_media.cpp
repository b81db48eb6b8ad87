/*
 * Keeps a set of canonical paths behind a pointer that stays null until the first addition, so
 * lookups before then answer without a lock. allow_media_file resolves a path before adding it;
 * later access to the set goes through its mutex.
 */
#include "clips/allowed_media.h"

#include "shell/application.h"

namespace zentoria::clips {

namespace fs = std::filesystem;

void AllowedMedia::add(const fs::path& canonical) {
  // The release store pairs with the acquire loads: whoever sees the pointer sees a fully built
  // Set.
  std::call_once(m_once, [this] { m_set.store(new Set(), std::memory_order_release); });
  Set* set = m_set.load(std::memory_order_acquire);
  std::lock_guard lock(set->mutex);
  set->paths.insert(canonical);
}

bool AllowedMedia::holds(const fs::path& canonical) const {
  const Set* set = m_set.load(std::memory_order_acquire);
  if (!set) return false;
  std::lock_guard lock(set->mutex);
  return set->paths.count(canonical) > 0;
}

std::size_t AllowedMedia::size() const {
  const Set* set = m_set.load(std::memory_order_acquire);
  if (!set) return 0;
  std::lock_guard lock(set->mutex);
  return set->paths.size();
}

void allow_media_file(const fs::path& path) {
  shell::allow_local_file(path);
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return;
  ALLOWED_MEDIA.add(canonical);
}

}  // namespace zentoria::clips

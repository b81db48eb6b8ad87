#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <set>

namespace zentoria::clips {

// Media files allowed at run time besides the projects folder: canonical paths, each once,
// compared component by component. Entries are never removed.
class AllowedMedia {
 public:
  constexpr AllowedMedia() = default;
  AllowedMedia(const AllowedMedia&) = delete;
  AllowedMedia& operator=(const AllowedMedia&) = delete;

  // Adds a path that is already canonical.
  void add(const std::filesystem::path& canonical);
  // Whether the set holds `canonical`; false while nothing was ever added.
  bool holds(const std::filesystem::path& canonical) const;
  std::size_t size() const;

 private:
  struct Set {
    mutable std::mutex mutex;
    std::set<std::filesystem::path> paths;
  };
  // Created at the first addition and never freed: request threads may still read it while
  // the process exits.
  std::once_flag m_once;
  std::atomic<Set*> m_set{nullptr};
};

inline AllowedMedia ALLOWED_MEDIA;

// Allows the file's canonical form for the media server and the local-file scheme; a path
// that cannot be resolved (no such file yet, no permission) changes nothing.
void allow_media_file(const std::filesystem::path& path);

}  // namespace zentoria::clips

#pragma once

#include "update/rules.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zentoria::update {

// The package downloaded and checked ahead.
struct Prefetched {
  std::string version;
  std::filesystem::path file;
};

// The update found by the last check and the package prefetched for it; one per process. Each
// member has its own lock. `prefetch_run` is held by a prefetch for its whole download, so two
// never download at once; `prefetch_mutex` only for a look or a change, so an install never waits
// behind a download: it cancels the prefetch under way and takes over.
struct Pending {
  std::mutex url_mutex;
  std::optional<std::string> download_url;
  std::mutex found_mutex;
  std::optional<UpdateRecord> found_update;
  std::mutex prefetch_run;
  std::mutex prefetch_mutex;
  std::optional<Prefetched> prefetched;
  // Set while a prefetch downloads; the install raises it.
  std::shared_ptr<std::atomic<bool>> prefetch_cancel;
};

Pending& pending();

}  // namespace zentoria::update

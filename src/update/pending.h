#pragma once

#include "update/rules.h"

#include <filesystem>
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
// member has its own lock; `prefetch_mutex` is held by a prefetch for its whole download.
struct Pending {
  std::mutex url_mutex;
  std::optional<std::string> download_url;
  std::mutex found_mutex;
  std::optional<UpdateRecord> found_update;
  std::mutex prefetch_mutex;
  std::optional<Prefetched> prefetched;
};

Pending& pending();

}  // namespace zentoria::update

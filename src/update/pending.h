#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace zentoria::update {

// The update found by the last check and the package prefetched for it.
struct Pending {
  std::mutex mutex;
  std::optional<std::string> version;
  std::optional<std::filesystem::path> file;
};

Pending& pending();

}  // namespace zentoria::update

#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zentoria::base {

// `bytes` bytes from the system's secure generator as lowercase hex; nullopt when it is unusable.
std::optional<std::string> random_hex(std::size_t bytes);

}  // namespace zentoria::base

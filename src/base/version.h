#pragma once

#include <string_view>

namespace zentoria::base {

// The program's version, shared with layers that cannot read the configuration.
inline constexpr std::string_view kVersion = "0.5.168";

}  // namespace zentoria::base

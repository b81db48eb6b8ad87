#pragma once

#include <string_view>

namespace zentoria::base {

// One console line of the core, "[app] " and the message, on standard error.
void console_line(std::string_view message);

}  // namespace zentoria::base

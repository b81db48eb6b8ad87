#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentoria::base {

// Standard Base64 (RFC 4648, `+` and `/`) with `=` padding.
std::string base64_encode(std::string_view bytes);
// Only the canonical form: padding required, no extra padding, no white space, zero trailing bits.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zentoria::base

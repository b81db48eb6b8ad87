#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::net {

struct UrlParts {
  std::string scheme;  // lowered
  std::string host;    // lowered, without brackets
  std::uint16_t port = 0;  // the scheme's default when absent
  std::string path_and_query;
};

// Parses an absolute http(s) address with libcurl's URL API; nullopt for anything else.
std::optional<UrlParts> parse_url(std::string_view url);
// Resolves `location` (absolute or relative) against `base`.
std::optional<std::string> resolve_url(std::string_view base, std::string_view location);
// Same scheme, host and port.
bool same_origin(const UrlParts& a, const UrlParts& b);
bool is_loopback_host(std::string_view host);
// Percent-encodes everything but unreserved characters (RFC 3986) and those of `also_plain`.
std::string url_encode(std::string_view text, std::string_view also_plain = {});
// Decodes percent escapes; a broken escape is kept as written. In a form, "+" also reads as a space.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace zentoria::net

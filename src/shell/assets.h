#pragma once

#include "net/url.h"
#include "shell/asset_table.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zentoria::shell {

struct ServedAsset {
  std::string key;           // the table path that answered ("/index.html")
  std::string bytes;         // decompressed
  std::string content_type;
  std::optional<std::string> csp;  // only for HTML
};

// The table entry for an exact path, or nullptr.
const AssetEntry* find_asset(std::string_view key, std::span<const AssetEntry> table);

// Answers a request path by the fallback order: the path, path + ".html", path + "/index.html",
// then "/index.html". Nullopt when nothing matches or the stream does not decompress.
std::optional<ServedAsset> serve_asset(std::string_view request_path, std::string_view policy,
                                       std::span<const AssetEntry> table = asset_entries(),
                                       std::span<const std::string_view> hashes = asset_script_hashes());

// The policy with the script hashes added to its script-src directive.
std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> hashes);

std::string content_type_for(std::string_view path, std::string_view bytes);

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size, std::size_t size_hint);

// Asset paths decode as URL paths do: "+" stays a plus.
using net::percent_decode;

}  // namespace zentoria::shell

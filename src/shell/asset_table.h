#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace zentoria::shell {

// One embedded asset: its path ("/app.js") and one complete Brotli stream.
struct AssetEntry {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
  std::size_t raw_size;
};

// Generated at build time, sorted by path.
std::span<const AssetEntry> asset_entries();
// The content-policy hash source of every script asset, in ascending text order.
std::span<const std::string_view> asset_script_hashes();

}  // namespace zentoria::shell

#pragma once

#include "base/env.h"

#include <nlohmann/json.hpp>

#include <compare>
#include <expected>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::update {

// What a check found: the core reads the first four members, the service the rest.
struct UpdateRecord {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // Base64 of a minisign signature file
  // The package's length in bytes when the manifest gives it (`size`): a download never goes past it.
  std::optional<std::uint64_t> size;
};

// "MAJOR.MINOR.PATCH" without leading zeros, then optionally "-" and [0-9A-Za-z.-]. It goes
// into a file name, so nothing else may pass.
bool valid_version(std::string_view version);
// Semantic-versioning precedence of two valid versions.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// The manifest answer for the running version and package kind: an update, none (nullopt), or
// why the manifest cannot be used.
std::expected<std::optional<UpdateRecord>, std::string> read_manifest(std::string_view body, std::string_view current,
                                                                      std::string_view kind);

// The kind recorded by packaging (ZENTORIA_PACKAGE_KIND): "deb", "rpm", "appimage" or "unknown".
std::string package_kind();
// False for the system's package installers, which ask for a password.
bool installs_by_itself(std::string_view kind);
// "zentoria-{version}.pkg"
std::string package_file_name(std::string_view version);

// XDG_CACHE_HOME (else ~/.cache) / com.zentoria.desktop / update; the temporary directory's
// Zentoria/update when neither is known.
std::filesystem::path update_dir(const base::Env& env);
std::filesystem::path update_dir();

// Deletes every entry of `dir` but the package of `keep`; entries that cannot go stay.
void clean_update_dir(const std::filesystem::path& dir, const std::optional<std::string>& keep);

// The found update's own address when it lies under the download site, else the site's page.
std::string download_page(const std::optional<std::string>& stored, std::string_view site_prefix,
                          std::string_view gateway_base);
// "scheme://host[:port]/" of the manifest address, the download site's prefix.
std::string site_prefix_of(std::string_view manifest_url);

}  // namespace zentoria::update

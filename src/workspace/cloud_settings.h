#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::workspace {

// Serializes every read-modify-write of cloud.json; never held across a network call.
std::mutex& cloud_lock();

std::filesystem::path cloud_file(const std::filesystem::path& data_dir);

// The gateway's cloud routes: base + "/api/desktop/v1/cloud" + path.
std::string cloud_url(std::string_view base, std::string_view path);

// cloud.json, or {enabled: false, since: null, sent: {}} when missing, unreadable or not an
// object. An object is used as it stands. Callers hold the cloud lock.
nlohmann::json load_cloud_state(const std::filesystem::path& data_dir);
// Writes a unique sibling and renames it over cloud.json; a failure leaves the old file and
// says why (a switch or a sent record that was not kept must not pass for one that was).
// Callers hold the cloud lock.
std::expected<void, std::string> save_cloud_state(const std::filesystem::path& data_dir,
                                                  const nlohmann::json& settings);

// {enabled, sent, sending} of these settings.
nlohmann::json cloud_status(const nlohmann::json& settings, bool sending);

// Under the lock: sets `enabled`, stamps `since` on a switch from off to on, saves; the status of
// the saved settings, or why they could not be saved.
std::expected<nlohmann::json, std::string> set_cloud_enabled(const std::filesystem::path& data_dir, bool enabled,
                                                             std::uint64_t now, bool sending);
nlohmann::json read_cloud_status(const std::filesystem::path& data_dir, bool sending);

// The code of a refused request: the body's `code` (not a string: "server_error"), else
// /error/code, else "server_error".
std::string cloud_error_code(const std::optional<nlohmann::json>& body);

}  // namespace zentoria::workspace

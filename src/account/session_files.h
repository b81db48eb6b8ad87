#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::account {

// Set by the session refresh, cleared by clear_session; never stored.
inline std::atomic<bool> ADMIN{false};

// What locates the per-user data directory; tests build one by hand.
struct UserDirs {
  std::optional<std::string> home;           // HOME
  std::optional<std::string> xdg_data_home;  // XDG_DATA_HOME
  static UserDirs from_environment();
};

// `home` when set and not empty, else the current user's folder in the password database.
std::optional<std::string> home_dir(const std::optional<std::string>& home);

// XDG_DATA_HOME when absolute, else HOME (or the password database) + ".local/share", else the
// temporary directory.
std::filesystem::path user_data_dir(const UserDirs& dirs = UserDirs::from_environment());
// The per-user data directory + "Zentoria". Creates nothing.
std::filesystem::path session_dir(const UserDirs& dirs = UserDirs::from_environment());

// Every function below takes the session folder; the default is session_dir() of this process.
std::filesystem::path session_token_path(const std::filesystem::path& dir = session_dir());
std::filesystem::path profile_path(const std::filesystem::path& dir = session_dir());

// The trimmed token; nullopt when absent, unreadable, not UTF-8, blank or a "dpapi:" leftover.
std::optional<std::string> read_session_token(const std::filesystem::path& dir = session_dir());
// Makes the folder (0700) and writes the token (0600 before the first byte, no link followed).
// A failed write (full disk) is answered; the previous token then stays.
std::expected<void, std::string> save_session_token(std::string_view token,
                                                    const std::filesystem::path& dir = session_dir());

// profile.json parsed; nullopt when missing, unreadable or not JSON (any JSON kind is returned).
std::optional<nlohmann::json> read_profile(const std::filesystem::path& dir = session_dir());
// Compact JSON, same folder and file rules as the token; a failed write is answered.
std::expected<void, std::string> save_profile(const nlohmann::json& profile,
                                              const std::filesystem::path& dir = session_dir());

// Admin flag off, then profile.json and session.tok deleted; failures ignored.
void clear_session(const std::filesystem::path& dir = session_dir());

// Where the machine identifier is looked for, in order.
std::vector<std::filesystem::path> default_machine_id_files();
// First non-blank trimmed content of `files`; empty when none.
std::string machine_identifier(const std::vector<std::filesystem::path>& files);
// SHA-256 of "{machine}|linux|x86_64" as 64 lowercase hex digits.
std::string device_id_for(std::string_view machine);
// This machine's identifier, computed once per process (thread-safe).
const std::string& device_id();

struct SessionStatus {
  bool connected = false;
  bool online = false;
  std::string reason;
};
SessionStatus session_status(bool online, const std::filesystem::path& dir = session_dir());

}  // namespace zentoria::account

/*
 * Finds the per-user data folder, keeps the session token and the profile in a private folder
 * below it, and derives a device identifier from the machine's own. A save makes or narrows the
 * folder first and then replaces the file whole. Reads turn a missing or unusable file into
 * nullopt, so a caller learns that there is nothing to use but not why. The admin flag lives in
 * memory only and is dropped when the files are deleted.
 */
#include "account/session_files.h"

#include "base/json_file.h"
#include "base/text.h"
#include "base/user_dirs.h"

#include <sodium.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zentoria::account {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// The folder is private to the user: it holds the session secret. One that exists already (made
// by an older version or by hand) is narrowed too; a link in its place is left alone.
void make_session_dir(const fs::path& dir) {
  std::error_code ec;
  // mkdir makes one level only, so the parents come first, with the default mode instead of 0700.
  // Errors are dropped here: without the folder, the write that follows fails and its error is
  // what the caller gets.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) == 0) return;
  struct stat st {};
  // 07777 takes in the set-id and sticky bits, so 0755 and 02700 both count as different from
  // 0700.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 07777) != 0700)
    ::chmod(dir.c_str(), 0700);
}

// Replaces `file` whole through a fresh 0600 sibling: a concurrent reader never sees an emptied
// token, a failed write leaves the previous one, and a link at `file` is replaced, not followed.
std::expected<void, std::string> write_private(const fs::path& file, std::string_view bytes) {
  return base::write_file_atomic(file, bytes, 0600);
}

std::optional<std::string> read_trimmed(const fs::path& file) {
  auto bytes = base::read_file(file);
  if (!bytes || !base::valid_utf8(*bytes)) return std::nullopt;
  std::string_view trimmed = base::trim(*bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<std::string> home_dir(const std::optional<std::string>& home) {
  auto folder = base::home_folder(home);
  return folder ? std::optional<std::string>(folder->string()) : std::nullopt;
}

UserDirs UserDirs::from_environment() { return {env_value("HOME"), env_value("XDG_DATA_HOME")}; }

fs::path user_data_dir(const UserDirs& dirs) {
  // A relative value is passed over: "data" with HOME=/home/u gives /home/u/.local/share.
  if (dirs.xdg_data_home && dirs.xdg_data_home->starts_with('/')) return fs::path(*dirs.xdg_data_home);
  if (auto home = home_dir(dirs.home)) return fs::path(*home) / ".local" / "share";
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : temp;
}

fs::path session_dir(const UserDirs& dirs) { return user_data_dir(dirs) / "Zentoria"; }

fs::path session_token_path(const fs::path& dir) { return dir / "session.tok"; }
fs::path profile_path(const fs::path& dir) { return dir / "profile.json"; }

std::optional<std::string> read_session_token(const fs::path& dir) {
  auto token = read_trimmed(session_token_path(dir));
  // A token sealed by another platform's key store cannot be used here.
  if (!token || token->starts_with("dpapi:")) return std::nullopt;
  return token;
}

std::expected<void, std::string> save_session_token(std::string_view token, const fs::path& dir) {
  make_session_dir(dir);
  return write_private(session_token_path(dir), token);
}

std::optional<nlohmann::json> read_profile(const fs::path& dir) {
  auto bytes = base::read_file(profile_path(dir));
  if (!bytes) return std::nullopt;
  auto value = base::parse_untrusted_json(*bytes);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::expected<void, std::string> save_profile(const nlohmann::json& profile, const fs::path& dir) {
  make_session_dir(dir);
  // The replace handler puts U+FFFD where a string is not valid UTF-8; the default handler would
  // throw instead.
  return write_private(profile_path(dir), profile.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void clear_session(const fs::path& dir) {
  ADMIN = false;
  std::error_code ec;
  // A stop between the two removals leaves a token without a profile, which session_state_json
  // answers as a null profile.
  fs::remove(profile_path(dir), ec);
  fs::remove(session_token_path(dir), ec);
}

std::vector<fs::path> default_machine_id_files() { return {"/etc/machine-id", "/var/lib/dbus/machine-id"}; }

std::string machine_identifier(const std::vector<fs::path>& files) {
  for (const auto& file : files) {
    if (auto id = read_trimmed(file)) return *id;
  }
  return {};
}

std::string device_id_for(std::string_view machine) {
  // The suffix is part of the hashed text, so changing it gives every machine a new identifier. An
  // empty `machine` still gives 64 digits, the hash of "|linux|x86_64".
  std::string text = std::string(machine) + "|linux|x86_64";
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return base::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

const std::string& device_id() {
  static const std::string id = device_id_for(machine_identifier(default_machine_id_files()));
  return id;
}

SessionStatus session_status(bool online, const fs::path& dir) {
  // Without a token `online` is answered false even when the caller passed true; with one,
  // connected stays true while offline.
  if (!read_session_token(dir)) return {false, false, "non connecté"};
  return {true, online, "connecté"};
}

}  // namespace zentoria::account

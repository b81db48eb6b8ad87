#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zentoria::base {

// `home` (the value of HOME) when set and not empty, else the account's home in the user database.
std::optional<std::filesystem::path> home_folder(const std::optional<std::string>& home);

// The desktop's Downloads folder: the last XDG_DOWNLOAD_DIR entry of user-dirs.dirs in
// `xdg_config_home` (when not empty), else in .config of the home folder, "$HOME/" read as the home
// folder; else the home folder; nothing when neither is known.
std::optional<std::filesystem::path> downloads_folder(const std::optional<std::string>& xdg_config_home,
                                                      const std::optional<std::string>& home);

// The folder of the running program's executable; empty when it cannot be told.
std::filesystem::path executable_dir();

}  // namespace zentoria::base

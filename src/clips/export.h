#pragma once

#include "base/env.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::clips {

// The name of a file dialog's filter: control characters dropped, the first 40 characters kept,
// "Video" when absent or blank.
std::string filter_label(const std::optional<std::string>& label);

// The file name a save dialog proposes: cleaned, at most 100 characters, ".mp4" appended;
// "clip.mp4" when nothing remains.
std::string export_file_name(const std::optional<std::string>& name);

// The extensions the source pickers (and the page's drop zone) accept, in order.
const std::vector<std::string>& video_extensions();

// "stem (n).ext" for a file name, as the save names number them; a leading dot does not start an
// extension.
std::string numbered_name(std::string_view name, int n);

// Copies `from` to `dest` (contents and permission bits) through an exclusively created temporary
// file beside `dest`, renamed over it once complete: a failed copy leaves a file already at `dest`
// untouched. When `dest` is `from` itself (same file, through any path or link) nothing is copied.
// Blocking. The error is a short reason for the log, never shown to the user.
std::expected<void, std::string> export_copy(const std::filesystem::path& from, const std::filesystem::path& dest);

// True when `path` resolves (links followed, "." and ".." removed) to `folder` or something under
// it, compared component by component; an unresolvable path is outside.
bool resolved_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The home folder: HOME when set and not empty, else the account's home in the user database.
std::optional<std::filesystem::path> user_home_folder(const base::Env& env);

// The user's Downloads folder from the desktop's user-dirs.dirs (XDG_CONFIG_HOME, else ~/.config),
// else the home folder; nothing when neither exists.
std::optional<std::filesystem::path> user_downloads_folder(const base::Env& env);

// "file://" address of an absolute path, ending with "/"; nothing for a relative path.
std::optional<std::string> folder_file_url(const std::filesystem::path& folder);

// A path as the page gets it: invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace zentoria::clips

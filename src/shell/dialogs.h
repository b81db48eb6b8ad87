#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zentoria::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
  FileFilter filter;
  bool multiple = false;
};

struct SaveDialogOptions {
  std::string proposed_name;
  FileFilter filter;
};

// The system's open-file dialog (main thread only). `done` runs on the main thread once the user
// closes it, with the chosen local paths in the dialog's order; empty when cancelled. Items that are
// not local paths are left out.
void pick_files(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done);

// The system's save dialog (main thread only); it asks before replacing a file. `done` gets the
// chosen local path, or nothing when cancelled or when the choice is not a local path.
void pick_save_path(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done);

// Opens a local path with the desktop's default application (GIO; any thread). The error is GIO's.
std::expected<void, std::string> open_with_default_app(const std::string& path);

}  // namespace zentoria::shell

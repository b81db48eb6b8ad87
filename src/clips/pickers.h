#pragma once

#include "core/command.h"
#include "base/env.h"
#include "shell/dialogs.h"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::clips {

// What the picker and folder commands reach outside: the shell's dialogs and opener, the launchers
// and the environment. `current()` is the program's; tests answer the dialogs themselves.
struct PickerServices {
  std::function<void(const shell::OpenDialogOptions&, std::function<void(std::vector<std::string>)>)> pick_files;
  std::function<void(const shell::SaveDialogOptions&, std::function<void(std::optional<std::string>)>)> pick_save_path;
  // Opens a path with the desktop's default application.
  std::function<std::expected<void, std::string>(const std::string& path)> open_path;
  // Hands an address to the desktop's launchers (blocking).
  std::function<bool(std::string_view url)> launch_url;
  std::function<base::Env()> env;

  static PickerServices current();
};

void set_picker_services(PickerServices services);
PickerServices picker_services();

shell::FileFilter video_filter(const std::optional<std::string>& label);
shell::FileFilter export_filter(const std::optional<std::string>& label);

// Bodies of pick_source, pick_sources, export_file, open_path and downloads_open.
void add_picker_commands(core::CommandBodies& bodies);

}  // namespace zentoria::clips

#pragma once

#include "base/child.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zentoria::core {

// Where the tools and the data are; fixed after set-up.
struct AppPaths {
  std::string node;                 // full path of the shipped runtime, or "node"
  std::filesystem::path pipeline;   // pipeline.mjs
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> ffmpeg_dir;
  std::optional<std::filesystem::path> assets_dir;
  std::optional<std::filesystem::path> yt_dlp;
  std::optional<std::filesystem::path> whisper;
};

// A lock over an optional running child together with its pipes.
struct ChildSlot {
  std::mutex mutex;
  std::optional<base::Child> child;
  // Set when the child in the slot was cancelled; a fresh flag comes with each child, so a run
  // started right after a cancel cannot change how the cancelled one ends.
  std::shared_ptr<std::atomic<bool>> cancelled;
};
using SharedSlot = std::shared_ptr<ChildSlot>;

struct AppState {
  AppPaths paths;
  SharedSlot job = std::make_shared<ChildSlot>();
  SharedSlot link = std::make_shared<ChildSlot>();
  SharedSlot download = std::make_shared<ChildSlot>();
  SharedSlot live = std::make_shared<ChildSlot>();
  std::atomic<bool> online{false};
};

AppPaths clone_app_paths(const AppPaths& paths);

// Drops an extended-length prefix ("\\?\C:\..." or "\\?\UNC\..."); every other path is unchanged.
std::string simplify_path(const std::string& path);

// The per-user data folder (XDG_DATA_HOME, else ~/.local/share) joined with the application
// identifier; a folder "Zentoria" in the temporary directory when neither is known. Creates nothing.
std::filesystem::path data_dir_or_temp();
std::filesystem::path data_dir_or_temp(const std::optional<std::string>& xdg_data_home,
                                       const std::optional<std::string>& home);

// Locates the tools below `resource_dir`/runtime; without a resource folder only the data
// folder and the development pipeline are known.
AppPaths locate_app_paths(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& resource_dir,
                          const std::filesystem::path& dev_pipeline);

// The application's resource folder: beside the executable when it holds "runtime", else the
// development tree's stand-ins when they exist and this is a development or test build.
std::optional<std::filesystem::path> resource_dir();
std::optional<std::filesystem::path> resource_dir(const std::filesystem::path& exe_dir,
                                                  const std::optional<std::filesystem::path>& dev_dir);
// `path` in development and test builds (ZENTORIA_DEV_TREE); nothing in a release build.
std::optional<std::filesystem::path> dev_tree_path(const std::filesystem::path& path);

// The registered state; null before set-up registers it.
std::shared_ptr<AppState> state();
// Registers the state once; a second registration is ignored.
void register_state(std::shared_ptr<AppState> s);

}  // namespace zentoria::core

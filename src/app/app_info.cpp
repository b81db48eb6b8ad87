#include "app/app_info.h"

#include "core/config.h"

namespace zentoria::app {

using nlohmann::json;

core::Result app_info(const core::AppPaths& paths, const AppFacts& facts) {
  auto data_dir = core::path_json(paths.data_dir.string());
  if (!data_dir) return std::unexpected(data_dir.error());
  // json keeps its keys sorted, which is the byte order the page expects.
  return json{
      {"version", core::kVersion},
      {"platform", "linux"},
      {"site", facts.site},
      {"dataDir", *data_dir},
      {"mediaBase", facts.media_base ? json(*facts.media_base) : json(nullptr)},
      {"videoPlayback", !facts.media_off},
      {"background", facts.tray_ok},
  };
}

}  // namespace zentoria::app

#pragma once

#include "core/app_state.h"
#include "core/command.h"

#include <optional>
#include <string>

namespace zentoria::app {

// What `app_info` reports besides the paths, read at the moment of the call.
struct AppFacts {
  std::string site;                       // the service's base address
  std::optional<std::string> media_base;  // unset while the media server has not started
  bool media_off = false;                 // media playback turned off in the web views
  bool tray_ok = false;                   // closing the window keeps the application in the tray
};

// The answer of `app_info`, keys in byte order; fails when the data folder is not UTF-8.
core::Result app_info(const core::AppPaths& paths, const AppFacts& facts);

}  // namespace zentoria::app

#pragma once

#include "base/version.h"
#include "shell/application.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>
#include <string_view>

namespace zentoria::core {

inline constexpr std::string_view kProductName = "Zentoria";
inline constexpr std::string_view kVersion = base::kVersion;
inline constexpr int kVersionParts[3] = {0, 5, 168};
inline constexpr std::string_view kAppIdentifier = "com.zentoria.desktop";
inline constexpr std::string_view kPackageName = "zentoria-desktop";
inline constexpr std::string_view kPackageDescription = "Transforme vos longues vidéos en clips courts pour les réseaux sociaux";

// The content policy sent with every HTML page and carried by the page's meta element.
inline constexpr std::string_view kContentPolicy =
    "default-src 'self'; "
    "img-src 'self' https: data: blob: asset: http://asset.localhost; "
    "media-src 'self' asset: http://asset.localhost http://127.0.0.1:* https:; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; "
    "script-src 'self' 'wasm-unsafe-eval'; "
    "worker-src 'self'; "
    "connect-src ipc: http://ipc.localhost 'self' https://raw.githubusercontent.com";

struct UpdaterSettings {
  std::string endpoint;
  std::string pubkey;
  std::string install_mode;
};

struct AppConfig {
  shell::ShellConfig shell;
  UpdaterSettings updater;
};

// Automation builds can be pointed at other loopback stand-ins, so parallel test and bench runs need
// no rebuild of their own: the value of `variable` when it starts with one of `loopback`, else
// `built_in` (always `built_in` in other builds).
std::string automation_address(const char* variable, std::string_view built_in,
                               std::initializer_list<std::string_view> loopback);

// The built-in update manifest address (ZENTORIA_UPDATE_URL); automation builds take a loopback one
// from ZENTORIA_AUTOMATION_UPDATE_URL when set.
std::string update_url();

// The whole build-time configuration. `automation` is honoured only by automation builds.
AppConfig build_config(bool automation);

// The default window icon, 32 x 32 RGBA.
std::vector<std::uint8_t> window_icon_rgba();

}  // namespace zentoria::core

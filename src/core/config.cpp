/*
 * Assembles the build-time configuration of the application: window, content policy, data folders,
 * icon and updater. build_config fills an AppConfig from the constants in the header and calls the
 * other functions for the update address and the icon pixels. Automation builds alone can change
 * the update address through the environment or switch on the automation setting.
 */
#include "core/config.h"

#include "core/app_state.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zentoria::core {

std::string automation_address(const char* variable, std::string_view built_in,
                               std::initializer_list<std::string_view> loopback) {
#ifdef ZENTORIA_AUTOMATION
  const char* v = std::getenv(variable);
  std::string_view given = v ? v : "";
  // An unset variable counts as empty text, which matches no non-empty prefix, so the built-in
  // address is used.
  for (std::string_view prefix : loopback)
    if (given.starts_with(prefix)) return std::string(given);
#else
  (void)variable;
  (void)loopback;
#endif
  return std::string(built_in);
}

std::string update_url() {
  // Worked out on the first call and kept, so later changes to the environment have no effect.
  static const std::string url =
      automation_address("ZENTORIA_AUTOMATION_UPDATE_URL", ZENTORIA_UPDATE_URL, {"https://127.0.0.1:"});
  return url;
}

std::vector<std::uint8_t> window_icon_rgba() {
  // A rounded violet tile with a light "Z", drawn here so the binary needs no image file.
  constexpr int kSize = 32;
  std::vector<std::uint8_t> px(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      std::uint8_t* p = &px[(y * kSize + x) * 4];
      // dx and dy measure how far a pixel lies outside the square from 4 to 27, which rounds the
      // corners with radius 4. Pixel (0,0) has distance 5.66 and stays clear; (1,2) has 3.61 and
      // is filled.
      double dx = std::max({4.0 - x, x - 27.0, 0.0});
      double dy = std::max({4.0 - y, y - 27.0, 0.0});
      bool inside = std::hypot(dx, dy) <= 4.0;
      // Two bars joined by a diagonal make the letter. On the diagonal, row 11 gives 10 * 13 / 10
      // = 13, so x runs from 21 to 23; row 20 gives 1, so x runs from 9 to 11.
      bool stroke = (y >= 8 && y <= 10 && x >= 9 && x <= 22) || (y >= 21 && y <= 23 && x >= 9 && x <= 22) ||
                    (y > 10 && y < 21 && std::abs((x - 9) - (21 - y) * 13 / 10) <= 1);
      if (!inside) {
        p[0] = p[1] = p[2] = p[3] = 0;
      } else if (stroke) {
        p[0] = 245, p[1] = 243, p[2] = 255, p[3] = 255;
      } else {
        // The red value grows downwards for a slight gradient and ends at 110 + 31 * 2 = 172,
        // within a byte.
        p[0] = static_cast<std::uint8_t>(110 + y * 2), p[1] = 60, p[2] = 230, p[3] = 255;
      }
    }
  return px;
}

AppConfig build_config(bool automation) {
  AppConfig c;
  shell::ShellConfig& s = c.shell;
  s.app_id = std::string(kAppIdentifier);
  s.automation_name = std::string(kPackageName);
  for (int i = 0; i < 3; ++i) s.version[i] = kVersionParts[i];
  s.main.label = "main";
  s.main.title = std::string(kProductName);
  s.main.width = 1120;
  s.main.height = 780;
  s.main.min_width = 900;
  s.main.min_height = 640;
  s.main.background[0] = 11;
  s.main.background[1] = 13;
  s.main.background[2] = 18;
  s.main.background[3] = 255;
  // Must equal kSize in window_icon_rgba, which fixes the number of pixels in the buffer.
  s.main.icon_size = 32;
  s.main.icon_rgba = window_icon_rgba();
  s.page = "index.html";
  s.policy = std::string(kContentPolicy);
  s.state_dir = data_dir_or_temp();
  s.local_scope = data_dir_or_temp() / "projects";
#ifdef ZENTORIA_AUTOMATION
  s.automation = automation;
#else
  (void)automation;
#endif
  c.updater.endpoint = update_url();
  c.updater.pubkey = ZENTORIA_UPDATE_PUBKEY;
  c.updater.install_mode = "passive";
  return c;
}

}  // namespace zentoria::core

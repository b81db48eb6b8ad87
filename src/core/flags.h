#pragma once

#include <atomic>
#include <cstdint>

namespace zentoria::core {

// Set once the application is quitting for good.
inline std::atomic<bool> QUITTING{false};
// Unix seconds of the interface's last heartbeat; 0 when none was heard.
inline std::atomic<std::uint64_t> LAST_ALIVE{0};
// Unix seconds when the current silence count started; 0 when none started.
inline std::atomic<std::uint64_t> ALIVE_SINCE{0};
// Unix seconds of the set-up step.
inline std::atomic<std::uint64_t> STARTED_AT{0};
// Unix seconds of the last reload made by the watchdog or a second launch.
inline std::atomic<std::uint64_t> LAST_RELOAD{0};
// Media playback is off in the web views; only ever turns on.
inline std::atomic<bool> MEDIA_OFF{false};
// A tray icon exists: closing the main window hides it.
inline std::atomic<bool> TRAY_OK{false};
// The site view reloads when the main window next gains focus.
inline std::atomic<bool> SITE_RELOAD{false};

}  // namespace zentoria::core

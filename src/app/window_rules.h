#pragma once

#include <string_view>

namespace zentoria::app {

// The quit routine: asks the interface to confirm while a job runs, else quits for good.
void quit_app();

// A second launch: shows and focuses the main window.
void on_second_instance();

// The main window's close button; true keeps the window.
bool on_window_event_close(std::string_view label);

}  // namespace zentoria::app

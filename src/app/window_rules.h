#pragma once

#include <functional>
#include <string_view>

namespace zentoria::app {

// A pipeline job holds the job slot.
bool job_running();

// The interface answered within the last 30 s, or has not started counting.
bool interface_alive(std::uint64_t now);

// What closing the main window does.
enum class CloseDecision { hide, close, cancel_and_close, ask };
CloseDecision decide_close(bool quitting, bool tray, bool job, bool alive);

// The quit routine (tray quit, held exit): asks the interface while a job runs and it is alive,
// else quits for good.
void quit_app();

// A second launch: shows and focuses the main window and forces the heartbeat check.
void on_second_instance();

// Window events of "main": close (true keeps the window), focus gained, resized.
bool on_window_event_close(std::string_view label);
void on_window_event_focus(std::string_view label);
void on_window_event_resized(std::string_view label);

// The `app_quit` command: cancels the job, stops the live watcher and exits with code 0.
void app_quit();

}  // namespace zentoria::app

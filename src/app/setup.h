#pragma once

namespace zentoria::app {

// Registers the empty update state before the application is built.
void register_pending();

// Runs once when the loop starts, before any command: folders, tool paths, the state.
void setup_app();

// Returns once the library's leftover job statuses from the last run are settled (at once
// outside the start).
void wait_library_settled();

}  // namespace zentoria::app

#pragma once

#include <cstdint>

namespace zentoria::app {

// The program: prepares the environment, builds the window shell and runs its loop.
int run(int argc, char** argv);

// The exit rule for a close of the last window (an exit request without a code): whether
// the exit proceeds.
bool exit_proceeds(bool quitting, bool job_running, std::uint64_t last_alive, std::uint64_t alive_since,
                   std::uint64_t now);

// Decides an exit request without a code; when held, starts the quit routine. True holds it.
bool on_run_event();

}  // namespace zentoria::app

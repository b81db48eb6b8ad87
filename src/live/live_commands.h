#pragma once

#include "core/command.h"
#include "live/live.h"

namespace zentoria::live {

// Replaces the services and waits the live commands use (tests); the application keeps
// default_live_context().
void set_live_context(LiveContext context);
LiveContext live_context();

// live_start, live_send, live_stop, live_report.
void add_live_commands(core::CommandBodies& bodies);

}  // namespace zentoria::live

#pragma once

#include "core/command.h"

namespace zentoria::account {

// Bodies of the account commands (session, sign-in, browser opening, brief, sounds).
void add_account_commands(core::CommandBodies& bodies);

}  // namespace zentoria::account

#include "account/account_commands.h"

namespace zentoria::account {

void add_account_commands(app::CommandBodies&) {}

}  // namespace zentoria::account

#pragma once

#include "core/command.h"
#include "shell/responder.h"

#include <span>
#include <string_view>
#include <vector>

namespace zentoria::app {

using nlohmann::json;

enum class Runs { sync, async };

enum class ArgType {
  text,
  index,    // a whole number >= 0
  index32,  // a whole number from 0 to 4294967295
  number,   // any JSON number
  boolean,
  object,
  array,
  text_array,
  text_or_null,    // required key whose value may be null
  object_or_null,  // required key whose value may be null
  any,             // required key, any JSON value (null included): the body checks it
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
};

// The whole command table, in subsystem order.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// Checks `args` against a command's declared keys; the error text names the command and the key.
std::expected<void, std::string> check_args(const CommandSpec& entry, const json& args);

// Installs the bodies of every subsystem; names without a body answer "not_available".
void install_command_bodies(core::CommandBodies bodies);
core::CommandBodies all_command_bodies();

// Handles a page call; false when the name is not a command.
bool dispatch_command(shell::CommandCall& call);

}  // namespace zentoria::app

#pragma once

#include <functional>
#include <string_view>

#include "cli/command_line.h"

namespace Quellmark::Client {

// The program's command tree: the root with its global options and the nine commands with their
// arguments and options. `action_for` gives each command's action by the command's name.
CommandLine::Command BuildCommandTree(
    const std::function<CommandLine::Action(std::string_view command)>& action_for);

}  // namespace Quellmark::Client

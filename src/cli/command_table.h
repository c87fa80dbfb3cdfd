#pragma once

#include <functional>
#include <vector>

#include "cli/exit_status.h"
#include "command_line/parse_result.h"
#include "command_line/tree.h"

namespace Quellmark::Client {

class CommandActions;

// What a command does once its context stands: looks up its values and calls its handler.
using Handler = ExitStatus (*)(CommandActions& actions, const CommandLine::ParseResult& result);

// One command of the program: its name, description, arguments and options (no action: the
// tree's builder gives it one), and its handler.
struct CommandRow {
  CommandLine::Command command;
  Handler handler;
};

// The program's commands, in the order the help lists them. Adding a command is adding a row.
std::vector<CommandRow> CommandTable();

// The root with its description and global options, and every row's command below it with the
// action that `action_for` makes of the row. The root's name is left to the caller.
CommandLine::Command BuildCommandTree(
    const std::function<CommandLine::Action(const CommandRow& row)>& action_for);

}  // namespace Quellmark::Client

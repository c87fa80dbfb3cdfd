/*
 * Builds the client's command tree: a root holding the global --config and --timeout options, and
 * nine subcommands added in a fixed order. Each subcommand goes through one local helper, which
 * takes its action from `action_for` by name. Help later lists the subcommands in the order they
 * are added here.
 */
#include "cli/command_tree.h"

#include <string>
#include <vector>

namespace Quellmark::Client {

using CommandLine::Argument;
using CommandLine::Command;
using CommandLine::Option;
using CommandLine::ValueType;

Command BuildCommandTree(const std::function<CommandLine::Action(std::string_view)>& action_for) {
  Command root;
  root.description = "CLI Client for Quellmark system";
  // Global options sit on the root rather than on each subcommand.
  root.options = {
      {"--config",
       {"-c", "/c"},
       ValueType::FileReference,
       "path",
       "Path to configuration file",
       false,
       true},
      {"--timeout",
       {"-t", "/t"},
       ValueType::Int32,
       "seconds",
       "Timeout for network operations in seconds",
       false,
       true},
  };
  // Captures `root` by reference and appends each finished command to its subcommands.
  auto add = [&](std::string name, std::string description, std::vector<Argument> arguments,
                 std::vector<Option> options) {
    Command command;
    // The action must be looked up before the name is moved into the command on the next line.
    // Otherwise `action_for` would receive a moved-from string.
    command.action = action_for(name);
    command.name = std::move(name);
    command.description = std::move(description);
    command.arguments = std::move(arguments);
    command.options = std::move(options);
    root.subcommands.push_back(std::move(command));
  };
  // Shared help texts, copied into each argument that uses them.
  const std::string kPasswordHelp = "Not specified password will be received interactively";
  const std::string kChannelHelp = "Specify channel number";

  add("about", "Display information about the system", {}, {});
  add("login", "Create a new session and write it to config file",
      {{"email", ValueType::Text, 1, 1, "Your login to the system"},
       {"password", ValueType::Text, 0, 1, kPasswordHelp}},
      {});
  add("userinfo", "Print information about the user from config file", {},
      {{"--decode-stoken", {}, ValueType::Flag, "", "Decode SessionToken to JSON", true, false},
       {"--print-tokens", {}, ValueType::Flag, "", "Print all tokens", true, false}});
  add("logout", "Remove current account from config file", {}, {});
  add("list", "Display list of channels", {},
      {{"--numbers-only",
        {"-n", "/n"},
        ValueType::Flag,
        "",
        "Return a list consisting of only numbers",
        false,
        false}});
  add("history", "Display history of specified channel",
      {{"channel", ValueType::Int32, 1, 1, kChannelHelp}}, {});
  add("create", "Create a new alarm channel",
      {{"name", ValueType::Text, 1, 1, "Specify the name of new channel"},
       {"password", ValueType::Text, 0, 1, kPasswordHelp}},
      {});
  add("delete", "Delete a specified channel", {{"channel", ValueType::Int32, 1, 1, kChannelHelp}},
      {});
  // The message argument takes from 1 up to 100000 words, so help shows it as "<message>...".
  add("send", "Send a message to the specified channel",
      {{"channel", ValueType::Int32, 1, 1, "Positive number consisting of 8 digits"},
       {"message", ValueType::TextList, 1, 100000, "Max length: 1000"}},
      {});
  return root;
}

}  // namespace Quellmark::Client

/*
 * Renders help for the last command on a path. It collects rows for the arguments, the options in
 * scope that are not hidden, and the subcommands. It pads the first column to the widest label
 * plus two blanks, then writes the Description, Usage, Arguments, Options and Commands sections,
 * leaving out any that are empty. ProgramName reduces the invoked path to a bare name.
 */
#include "command_line/help.h"

#include <algorithm>
#include <filesystem>

#include "command_line/tokens.h"

namespace Quellmark::CommandLine {

namespace {

// Names sort shortest first, with ties ordered by text. For example, "--config" with aliases "-c"
// and "/c" gives "-c, /c, --config <path>", because '-' sorts before '/'.
std::string OptionLabel(const Option& option) {
  std::vector<std::string> names = option.aliases;
  names.push_back(option.name);
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::string label;
  for (const std::string& name : names) {
    if (!label.empty()) label += ", ";
    label += name;
  }
  if (option.type != ValueType::Flag) {
    std::string value = option.help_name;
    // Without a help name, the placeholder is the option name with its leading '-' and '/'
    // removed: "--timeout" gives "<timeout>".
    if (value.empty()) value = option.name.substr(option.name.find_first_not_of("-/"));
    label += " <" + value + ">";
  }
  return label;
}

// A count of 0 at the first number makes the argument optional, and a second number above 1 makes
// it repeatable. For example, 0 and 1 give "[<password>]", while 1 and 100000 give "<message>...".
std::string ArgumentUsage(const Argument& argument) {
  std::string usage = "<" + argument.name + ">";
  if (argument.max_arity > 1) usage += "...";
  return argument.min_arity == 0 ? "[" + usage + "]" : usage;
}

}  // namespace

std::string HelpText(const std::vector<const Command*>& path) {
  const Command& command = *path.back();
  struct Row {
    std::string first;
    std::string description;
  };
  std::vector<Row> arguments;
  for (const Argument& argument : command.arguments) {
    arguments.push_back({"<" + argument.name + ">", argument.description});
  }
  std::vector<Row> options;
  for (const Option* option : OptionsInScope(path)) {
    if (!option->hidden) options.push_back({OptionLabel(*option), option->description});
  }
  std::vector<Row> commands;
  for (const Command& sub : command.subcommands) commands.push_back({sub.name, sub.description});

  std::size_t width = 0;
  for (const auto* rows : {&arguments, &options, &commands}) {
    for (const Row& row : *rows) width = std::max(width, row.first.size());
  }
  // Two blanks separate the widest first column from its description.
  width += 2;

  std::string usage;
  for (const Command* step : path) usage += (usage.empty() ? "" : " ") + step->name;
  // A command that has its own action treats a subcommand as optional, "[command]"; one without an
  // action requires it, "<command>".
  if (!command.subcommands.empty()) usage += command.action ? " [command]" : " <command>";
  for (const Argument& argument : command.arguments) {
    usage += ' ';
    usage += ArgumentUsage(argument);
  }
  usage += " [options]";

  std::string text;
  auto section = [&text](std::string_view heading) {
    // Puts a blank line between sections but none before the first.
    if (!text.empty()) text += "\n";
    text += heading;
    text += ":\n";
  };
  auto table = [&](std::string_view heading, const std::vector<Row>& rows) {
    if (rows.empty()) return;
    section(heading);
    for (const Row& row : rows) {
      text += "  " + row.first;
      if (!row.description.empty()) {
        // Width is at least each label's length plus 2, so the padding never underflows and
        // descriptions start in one column.
        text += std::string(width - row.first.size(), ' ') + row.description;
      }
      text += "\n";
    }
  };
  if (!command.description.empty()) {
    section("Description");
    text += "  " + command.description + "\n";
  }
  section("Usage");
  text += "  " + usage + "\n";
  table("Arguments", arguments);
  table("Options", options);
  table("Commands", commands);
  return text;
}

std::string ProgramName(std::string_view first_word) {
  // Drops the directories and the last extension: "/usr/bin/quellmark.exe" gives "quellmark".
  std::string name = std::filesystem::path(first_word).stem().string();
  // Removes every character that IsBlank accepts, not only those at the ends.
  std::erase_if(name, [](char c) { return IsBlank(c); });
  return name;
}

}  // namespace Quellmark::CommandLine

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A small table-driven command-line parser: the command tree is plain data, and parsing,
// conversion, help, suggestions and error reports are code over that data. It knows nothing of
// the program that uses it.
namespace Quellmark::CommandLine {

enum class ValueType { Flag, Text, Int32, FileReference, TextList };

struct Argument {
  std::string name;
  ValueType type = ValueType::Text;
  int min_arity = 1;
  int max_arity = 1;
  std::string description;
};

struct Option {
  std::string name;  // with its dashes, e.g. "--config"
  std::vector<std::string> aliases;
  ValueType type = ValueType::Flag;
  std::string help_name;  // shown as <help_name> after the names of an option with a value
  std::string description;
  bool hidden = false;
  bool recursive = false;  // accepted on every command below its own
};

class ParseResult;

// Returns the exit status of the command.
using Action = std::function<int(const ParseResult&)>;

struct Command {
  std::string name;  // of the root: the program name, shown in the usage line
  std::string description;
  std::vector<Argument> arguments;
  std::vector<Option> options;
  std::vector<Command> subcommands;
  Action action;  // none: a subcommand must be given
};

// The options the parser adds to every tree: --help everywhere, --version on the root.
const Option& HelpOption();
const Option& VersionOption();

// Whether `word` is the option's name or one of its aliases.
bool Declares(const Option& option, std::string_view word);

// The options accepted at the last command of `path` (root first), in the order the help lists
// them: the command's own, --version on the root, the recursive ones from above, --help.
std::vector<const Option*> OptionsInScope(const std::vector<const Command*>& path);

const Command* FindSubcommand(const Command& command, std::string_view name);

// The value type as messages name it.
std::string_view TypeText(ValueType type);

}  // namespace Quellmark::CommandLine

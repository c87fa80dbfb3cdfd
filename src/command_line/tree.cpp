/*
 * Supplies the two options the parser adds to every tree and answers lookups over the plain-data
 * command tree: whether a word names an option, which options a command accepts, and which
 * subcommand a word names.
 */
#include "command_line/tree.h"

#include <algorithm>

namespace Quellmark::CommandLine {

// One static instance, so the pointers OptionsInScope hands out stay valid for the whole run.
const Option& HelpOption() {
  static const Option option{"--help", {"-h", "/h", "-?", "/?"},          ValueType::Flag,
                             "",       "Show help and usage information", false,
                             true};
  return option;
}

const Option& VersionOption() {
  static const Option option{"--version", {},   ValueType::Flag, "", "Show version information",
                             false,       false};
  return option;
}

bool Declares(const Option& option, std::string_view word) {
  return option.name == word ||
         std::find(option.aliases.begin(), option.aliases.end(), word) != option.aliases.end();
}

// The path must hold at least the root, since back() is read unguarded. For a path {root, send}
// the result is send's options, then root's recursive ones, then --help; --version comes only when
// the path is the root alone.
std::vector<const Option*> OptionsInScope(const std::vector<const Command*>& path) {
  std::vector<const Option*> scope;
  for (const Option& option : path.back()->options) scope.push_back(&option);
  if (path.size() == 1) scope.push_back(&VersionOption());
  for (std::size_t depth = 0; depth + 1 < path.size(); ++depth) {
    for (const Option& option : path[depth]->options) {
      if (option.recursive) scope.push_back(&option);
    }
  }
  scope.push_back(&HelpOption());
  return scope;
}

const Command* FindSubcommand(const Command& command, std::string_view name) {
  for (const Command& sub : command.subcommands) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

std::string_view TypeText(ValueType type) {
  switch (type) {
    case ValueType::Flag:
      return "truth value";
    case ValueType::Text:
      return "text";
    case ValueType::Int32:
      return "32-bit integer";
    case ValueType::FileReference:
      return "file path";
    case ValueType::TextList:
      return "list of texts";
  }
  return "value";
}

}  // namespace Quellmark::CommandLine

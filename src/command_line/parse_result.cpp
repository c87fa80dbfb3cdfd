/*
 * Answers a command's queries about the values parsed from its line. Every getter goes through
 * Find, which resolves a name to the declared Option or Argument and checks the type asked for.
 * Find then looks up the value the parser stored under that symbol's address. A symbol that was
 * not given yields each getter's own default.
 */
#include "command_line/parse_result.h"

#include "command_line/tokens.h"
#include "platform/error.h"

namespace Quellmark::CommandLine {

namespace {

// Arguments are searched before options at each command. With `whole_tree`, the subcommands follow
// depth-first in declaration order. `type` is written only when a match is found. The result is an
// address because parsed values are keyed by their declaring symbol.
const void* FindDeclared(const Command& command, std::string_view name, ValueType& type,
                         bool whole_tree) {
  for (const Argument& argument : command.arguments) {
    if (argument.name == name) {
      type = argument.type;
      return &argument;
    }
  }
  for (const Option& option : command.options) {
    if (option.name == name) {
      type = option.type;
      return &option;
    }
  }
  if (whole_tree) {
    for (const Command& sub : command.subcommands) {
      if (const void* found = FindDeclared(sub, name, type, true)) return found;
    }
  }
  return nullptr;
}

}  // namespace

// Precondition: `depth` is below the path's length. Depth 0 gives the root alone; depth 2 gives
// the root and the two commands below it.
std::vector<const Command*> ParseResult::PathTo(std::size_t depth) const {
  const auto& path = parts_.path;
  return {path.begin(), path.begin() + static_cast<std::ptrdiff_t>(depth) + 1};
}

const ParseResult::Value* ParseResult::Find(std::string_view name, ValueType type) const {
  const auto& path = parts_.path;
  ValueType declared = ValueType::Flag;
  const void* symbol = nullptr;
  // The search starts at the parsed command and stops at the first command that declares the name.
  // So a subcommand's '--out' hides the root's.
  for (auto it = path.rbegin(); it != path.rend() && symbol == nullptr; ++it) {
    symbol = FindDeclared(**it, name, declared, false);
  }
  if (symbol == nullptr) {
    // The built-ins are looked at only when no command on the path declares the name, so a
    // command's own declaration of that name wins.
    for (const Option* builtin : {&HelpOption(), &VersionOption()}) {
      if (builtin->name == name) {
        symbol = builtin;
        declared = builtin->type;
      }
    }
  }
  bool on_path = symbol != nullptr;
  // A name declared only off the parsed path, such as under a sibling subcommand, is still a valid
  // query. It passes the checks below and then counts as not given.
  if (!on_path) symbol = FindDeclared(*path.front(), name, declared, true);
  if (symbol == nullptr) {
    throw Platform::InvalidOperationError("No option or argument named " + Quoted(name) +
                                          " is declared.");
  }
  // The type check runs before any value is read. So asking for an Int32 symbol as Text raises
  // even when it was never given.
  if (declared != type) {
    throw Platform::InvalidOperationError(Quoted(name) + " holds a " +
                                          std::string(TypeText(declared)) + ", not a " +
                                          std::string(TypeText(type)) + ".");
  }
  // A symbol on the path that has no entry in the values map was simply not given.
  if (!on_path) return nullptr;
  auto found = parts_.values.find(symbol);
  return found == parts_.values.end() ? nullptr : &found->second;
}

std::optional<std::string> ParseResult::GetText(std::string_view name) const {
  const Value* value = Find(name, ValueType::Text);
  if (value == nullptr) return std::nullopt;
  return std::get<std::string>(*value);
}

std::int32_t ParseResult::GetInt32(std::string_view name) const {
  const Value* value = Find(name, ValueType::Int32);
  // A missing value and an explicit 0 both give 0, so callers cannot tell them apart.
  return value == nullptr ? 0 : std::get<std::int32_t>(*value);
}

bool ParseResult::GetFlag(std::string_view name) const {
  const Value* value = Find(name, ValueType::Flag);
  // As with GetInt32, an explicit false and an absent flag both give false.
  return value != nullptr && std::get<bool>(*value);
}

std::vector<std::string> ParseResult::GetTextList(std::string_view name) const {
  const Value* value = Find(name, ValueType::TextList);
  if (value == nullptr) return {};
  return std::get<std::vector<std::string>>(*value);
}

std::optional<Platform::FileReference> ParseResult::GetFileReference(std::string_view name) const {
  const Value* value = Find(name, ValueType::FileReference);
  if (value == nullptr) return std::nullopt;
  return std::get<Platform::FileReference>(*value);
}

}  // namespace Quellmark::CommandLine

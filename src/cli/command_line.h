#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/console.h"
#include "platform/file_reference.h"

// A small table-driven command-line parser: the command tree is plain data, and parsing,
// conversion, help, suggestions and error reports are the code below over that data.
namespace Quellmark::Client::CommandLine {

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

// What one command line gave. Refers into the tree it was parsed against, which must outlive it.
class ParseResult {
 public:
  // Lookup by name over the whole parsed line; an option's name includes its dashes. Where
  // several commands declare one name, the symbol of the parsed command (or the nearest command
  // above it) counts. A name declared nowhere in the tree, or asked for as another type, raises
  // Platform::InvalidOperationError.
  std::optional<std::string> GetText(std::string_view name) const;    // none when not given
  std::int32_t GetInt32(std::string_view name) const;                 // 0 when not given
  bool GetFlag(std::string_view name) const;                          // false when not given
  std::vector<std::string> GetTextList(std::string_view name) const;  // empty when not given
  std::optional<Platform::FileReference> GetFileReference(std::string_view name) const;

  // Root first, the parsed command last.
  const std::vector<const Command*>& CommandPath() const noexcept { return path_; }
  const Command& ParsedCommand() const noexcept { return *path_.back(); }

  const std::vector<std::string>& Errors() const noexcept { return errors_; }
  bool HelpRequested() const noexcept { return help_command_ != nullptr; }
  bool VersionRequested() const noexcept { return version_; }

 private:
  using Value = std::variant<bool, std::string, std::int32_t, Platform::FileReference,
                             std::vector<std::string>>;
  struct Unmatched {
    std::string word;
    std::size_t depth;  // the command level at which it matched nothing
  };

  const Value* Find(std::string_view name, ValueType type) const;

  std::vector<const Command*> path_;
  std::map<const void*, Value> values_;  // by the Option or Argument given
  std::vector<std::string> errors_;
  std::vector<Unmatched> unmatched_;
  const Command* help_command_ = nullptr;  // the command that --help followed
  std::size_t help_depth_ = 0;
  bool version_ = false;

  friend class Parser;
};

// Parses `words` (the command line after the program name, already well-formed UTF-8) against
// `root`, without running anything. The parser adds --help, --version and the "[suggest]"
// directive to the root itself.
ParseResult Parse(const Command& root, const std::vector<std::string>& words);

// Parses `words` against `root` and runs the matched command's action, or answers help,
// version, completion and parse errors itself. Returns the exit status: the action's own, 0
// for help, version and completion, 1 for a parse error or an unexpected failure: one escaping
// the action, or a console write that fails (the final flush included).
int Invoke(const Command& root, const std::vector<std::string>& words, Platform::Console& console,
           std::string_view version) noexcept;

// The report of an unexpected failure: "Unhandled exception: " and the failure's text on
// standard error, red on a terminal. Returns 1; when standard error cannot be written either,
// nothing more is tried.
int ReportUnexpectedFailure(Platform::Console& console, const std::exception_ptr& failure) noexcept;

// The help text of the last command of `path` (root first), each line ending in "\n".
std::string HelpText(const std::vector<const Command*>& path);

// The root command's name from the first command-line element: base name, no extension, no
// blanks.
std::string ProgramName(std::string_view first_word);

}  // namespace Quellmark::Client::CommandLine

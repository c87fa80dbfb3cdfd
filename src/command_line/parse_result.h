#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "command_line/tree.h"
#include "platform/file_reference.h"

namespace Quellmark::CommandLine {

// What one command line gave. Refers into the tree it was parsed against, which must outlive it.
class ParseResult {
 public:
  using Value = std::variant<bool, std::string, std::int32_t, Platform::FileReference,
                             std::vector<std::string>>;
  struct Unmatched {
    std::string word;
    std::size_t depth;  // the command level at which it matched nothing
  };
  struct Parts {
    std::vector<const Command*> path;     // root first, never empty
    std::map<const void*, Value> values;  // by the Option or Argument given
    std::vector<std::string> errors;
    std::vector<Unmatched> unmatched;
    std::optional<std::size_t> help_depth;  // the command level that --help followed
    bool version = false;
  };

  explicit ParseResult(Parts parts) : parts_(std::move(parts)) {}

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
  const std::vector<const Command*>& CommandPath() const noexcept { return parts_.path; }
  const Command& ParsedCommand() const noexcept { return *parts_.path.back(); }
  // The commands from the root down to the level `depth`.
  std::vector<const Command*> PathTo(std::size_t depth) const;

  const std::vector<std::string>& Errors() const noexcept { return parts_.errors; }
  // The words that matched nothing, each with the level where it stood.
  const std::vector<Unmatched>& UnmatchedWords() const noexcept { return parts_.unmatched; }
  bool HelpRequested() const noexcept { return parts_.help_depth.has_value(); }
  // The command that --help followed, with the commands above it; the root when none was given.
  std::vector<const Command*> HelpPath() const { return PathTo(parts_.help_depth.value_or(0)); }
  bool VersionRequested() const noexcept { return parts_.version; }

 private:
  const Value* Find(std::string_view name, ValueType type) const;

  Parts parts_;
};

}  // namespace Quellmark::CommandLine

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/tree.h"

// The words of a command line: option words, "--" and response files.
namespace Quellmark::CommandLine {

// Ends option recognition: every later word is an argument value.
inline constexpr std::string_view kDoubleDash = "--";

bool IsBlank(char c);

// `text` in single quotes, as the parser's messages name words and symbols.
std::string Quoted(std::string_view text);

// One option recognised in a word, with the value written into the same word, if any.
struct OptionUse {
  const Option* option;
  std::optional<std::string> value;
};

// "--name", "--name=value", "--name:value", or single-character options after one dash
// ("-nt", with the rest of the word as the value of the first option that takes one: "-t5").
// Empty when the word is not an option of `scope`.
std::vector<OptionUse> MatchOptions(std::string_view word, const std::vector<const Option*>& scope);

// Bounds on all response files of one command line together, so that files that name each other
// cannot fan out without end: every word read from them (a word naming a further file included)
// and every byte. Files may name further files this deep. The word bound lies far above the
// longest valid command line (`send`, a channel and 100,000 message words, options, and as many
// words again naming files), so that only a runaway expansion meets it.
inline constexpr std::size_t kMaxResponseFileWords = 1'000'000;
inline constexpr std::size_t kMaxResponseFileBytes = std::size_t{16} << 20;
inline constexpr int kMaxResponseFileDepth = 16;

struct Expansion {
  std::vector<std::string> words;
  std::vector<std::string> errors;  // one per response file that could not be read
  // Set when a bound stopped the expansion: `words` then ends where it stopped.
  std::optional<std::string> bound_error;
};

// Replaces every word "@name" before a "--" by the words of the file `name`, recursively. Each
// line of a file is split at blanks; double quotes group and are dropped; a line starting with
// '#' is a comment.
Expansion ExpandResponseFiles(const std::vector<std::string>& words);

}  // namespace Quellmark::CommandLine

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command_line/tree.h"

// What the parser offers in place of a word: corrections of a word that matched nothing, and the
// completion candidates of the "[suggest]" directive.
namespace Quellmark::CommandLine {

// Written in square brackets as the first word: the rest of the line is completed, not run.
inline constexpr std::string_view kSuggestDirective = "[suggest]";

// The visible command and option names nearest to an unmatched word, one per symbol; `path`
// ends at the command where the word matched nothing.
std::vector<std::string> Corrections(std::string_view word,
                                     const std::vector<const Command*>& path);

// The visible names that complete the last of `words` (the words after the directive), sorted.
std::vector<std::string> CompletionCandidates(const Command& root,
                                              const std::vector<std::string>& words);

}  // namespace Quellmark::CommandLine

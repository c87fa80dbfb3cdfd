#pragma once

#include <string>
#include <vector>

#include "command_line/parse_result.h"
#include "command_line/tree.h"

namespace Quellmark::CommandLine {

// Parses `words` (the command line after the program name, already well-formed UTF-8) against
// `root`, without running anything. The parser adds --help and --version to the root itself.
ParseResult Parse(const Command& root, const std::vector<std::string>& words);

}  // namespace Quellmark::CommandLine

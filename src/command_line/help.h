#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command_line/tree.h"

namespace Quellmark::CommandLine {

// The help text of the last command of `path` (root first), each line ending in "\n".
std::string HelpText(const std::vector<const Command*>& path);

// The root command's name from the first command-line element: base name, no extension, no
// blanks.
std::string ProgramName(std::string_view first_word);

}  // namespace Quellmark::CommandLine

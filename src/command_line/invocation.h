#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/tree.h"
#include "platform/console.h"

namespace Quellmark::CommandLine {

// The statuses the parser gives of its own: help, version and completion output succeed; a parse
// error and an unexpected failure fail.
inline constexpr int kSuccessStatus = 0;
inline constexpr int kFailureStatus = 1;

// Parses `words` against `root` and runs the matched command's action, or answers help,
// version, completion and parse errors itself. Returns the exit status: the action's own,
// kSuccessStatus for help, version and completion, kFailureStatus for a parse error or an
// unexpected failure: one escaping the action, or a console write that fails (the final flush
// included).
int Invoke(const Command& root, const std::vector<std::string>& words, Platform::Console& console,
           std::string_view version) noexcept;

// The report of an unexpected failure: "Unhandled exception: " and the failure's text on
// standard error, red on a terminal. Returns kFailureStatus; when standard error cannot be
// written either, nothing more is tried.
int ReportUnexpectedFailure(Platform::Console& console, const std::exception_ptr& failure) noexcept;

}  // namespace Quellmark::CommandLine

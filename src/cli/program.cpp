#include "cli/program.h"

#include <string>
#include <vector>

#include "cli/command_actions.h"
#include "cli/command_table.h"
#include "command_line/help.h"
#include "command_line/invocation.h"
#include "platform/console.h"
#include "platform/utf8.h"

namespace Quellmark::Client {

extern const char* const kVersionText;  // made by the build: version and revision

int Program::Main(int argc, char** argv) noexcept {
  Platform::Console& console = Platform::Console::Standard();
  try {
    std::vector<std::string> words;
    words.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
    for (int i = 1; i < argc; ++i) words.push_back(Platform::ToWellFormedUtf8(argv[i]));

    CommandLine::Command root = BuildCommandTree([&console](const CommandRow& row) {
      return [&console, handler = row.handler](const CommandLine::ParseResult& result) {
        // Every action builds its context first: the configuration is read even for `about`.
        CommandActions actions(result, console);
        return static_cast<int>(handler(actions, result));
      };
    });
    root.name = CommandLine::ProgramName(argc > 0 && argv[0] != nullptr ? argv[0] : "quellmark");
    int status = CommandLine::Invoke(root, words, console, kVersionText);
    console.Flush();
    return status;
  } catch (...) {
    // Outside the parser's own report: memory ran out building the command line, say.
    return CommandLine::ReportUnexpectedFailure(console, std::current_exception());
  }
}

}  // namespace Quellmark::Client

/*
 * Runs one command line through to an exit status. Invoke calls Answer, which handles the
 * completion directive before any parsing. Answer then parses the line and answers help, parse
 * errors and version, in that order, and otherwise runs the parsed command's action. A failure
 * that escapes the action, a console write or the final flush ends in ReportFailure and
 * kFailureStatus.
 */
#include "command_line/invocation.h"

#include "command_line/help.h"
#include "command_line/parser.h"
#include "command_line/suggestions.h"
#include "command_line/tokens.h"
#include "platform/error.h"

namespace Quellmark::CommandLine {

namespace {

// Corrections go to standard output ahead of the error lines. An unmatched word with no correction
// near enough prints nothing here, though its own error line is still written below.
void ReportParseErrors(const ParseResult& result, Platform::Console& console) {
  for (const ParseResult::Unmatched& unmatched : result.UnmatchedWords()) {
    std::vector<std::string> nearest = Corrections(unmatched.word, result.PathTo(unmatched.depth));
    if (nearest.empty()) continue;
    console.WriteOut(Quoted(unmatched.word) +
                     " was not matched. Did you mean one of the following?\n");
    for (const std::string& name : nearest) console.WriteOut(name + "\n");
  }
  // Colour is set only when standard error is a terminal, and it is reset after the blank line
  // that closes the error block.
  bool colour = console.IsErrorTerminal();
  if (colour) console.SetErrColor(Platform::ConsoleColor::Red);
  for (const std::string& error : result.Errors()) console.WriteErr(error + "\n");
  console.WriteErr("\n");
  if (colour) console.SetErrColor(Platform::ConsoleColor::Default);
  // Help follows for the deepest command reached, so the usage shown matches where the parse
  // stopped.
  console.WriteOut(HelpText(result.CommandPath()));
}

void ReportFailure(Platform::Console& console, const std::exception_ptr& failure) {
  bool colour = console.IsErrorTerminal();
  if (colour) {
    console.SetErrColor(Platform::ConsoleColor::Default);
    console.SetErrColor(Platform::ConsoleColor::Red);
  }
  // A failure's message may quote what a service sent or a token held.
  console.WriteUntrustedErrorLine("Unhandled exception: " + Platform::DescribeFailure(failure));
  if (colour) console.SetErrColor(Platform::ConsoleColor::Default);
}

int Answer(const Command& root, const std::vector<std::string>& words, Platform::Console& console,
           std::string_view version) {
  // The directive counts only as the very first word. The rest of the line is completed, never
  // parsed, so no action runs.
  if (!words.empty() && words.front() == kSuggestDirective) {
    std::vector<std::string> rest(words.begin() + 1, words.end());
    for (const std::string& candidate : CompletionCandidates(root, rest)) {
      console.WriteOut(candidate + "\n");
    }
    return kSuccessStatus;
  }

  ParseResult result = Parse(root, words);
  // Help is checked before errors, so --help together with an unrecognised word still prints help
  // and succeeds.
  if (result.HelpRequested()) {
    console.WriteOut(HelpText(result.HelpPath()));
    return kSuccessStatus;
  }
  if (!result.Errors().empty()) {
    ReportParseErrors(result, console);
    return kFailureStatus;
  }
  // Version is checked after errors, so '--version' with any other word fails through the
  // combination error the parser adds.
  if (result.VersionRequested()) {
    console.WriteOut(std::string(version) + "\n");
    return kSuccessStatus;
  }
  // Only the action runs inside this handler. If writing the report throws, that exception reaches
  // Invoke's handler.
  try {
    return result.ParsedCommand().action(result);
  } catch (...) {
    ReportFailure(console, std::current_exception());
    return kFailureStatus;
  }
}

}  // namespace

int ReportUnexpectedFailure(Platform::Console& console,
                            const std::exception_ptr& failure) noexcept {
  // ReportFailure throws when the console write fails. Catching it here keeps the noexcept
  // promise, whose breach would call std::terminate.
  try {
    ReportFailure(console, failure);
  } catch (...) {
    // Standard error itself failed: the status is all that is left to tell.
  }
  return kFailureStatus;
}

int Invoke(const Command& root, const std::vector<std::string>& words, Platform::Console& console,
           std::string_view version) noexcept {
  try {
    int status = Answer(root, words, console, version);
    // The flush is inside the try, so a failing final write still becomes a failure report and
    // kFailureStatus.
    console.Flush();
    return status;
  } catch (...) {
    // A help, a parse error report or a failure report that could not be written, or the last
    // of the output that could not be flushed.
    return ReportUnexpectedFailure(console, std::current_exception());
  }
}

}  // namespace Quellmark::CommandLine

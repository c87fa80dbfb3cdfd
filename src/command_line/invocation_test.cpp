/*
 * Tests that Invoke turns an exception thrown by a command's action into status 1 and a report on
 * standard error. It compares the console named terminal with the default one named file.
 */
#include "command_line/invocation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_line/parse_result.h"
#include "platform/error.h"
#include "support/fake_console.h"

namespace Quellmark::CommandLine {
namespace {

using Testing::FakeConsole;
using ::testing::HasSubstr;

constexpr std::string_view kVersion = "1.0.0+0123456789abcdef0123456789abcdef01234567";

// The action throws Platform::IoError with control bytes in its message. Both consoles must give
// status 1 and show the report.
TEST(CommandLineFailureReport, ShowsTheFailuresControlCharactersEscapedOnATerminalOnly) {
  Command root{"q", "", {}, {}, {}, {}};
  root.subcommands.push_back({"x", "", {}, {}, {}, [](const ParseResult&) -> int {
                                throw Platform::IoError("bad \x1b]0;title\x07 text\r");
                              }});
  FakeConsole terminal(false, true);
  EXPECT_EQ(Invoke(root, {"x"}, terminal, kVersion), 1);
  // On this console each control byte shows as a caret and a letter, and the line still ends in
  // exactly one newline.
  EXPECT_THAT(terminal.err, HasSubstr("IoError: bad ^[]0;title^G text^M\n"));
  FakeConsole file;
  EXPECT_EQ(Invoke(root, {"x"}, file, kVersion), 1);
  // Here the message's bytes pass through unchanged.
  EXPECT_THAT(file.err, HasSubstr("IoError: bad \x1b]0;title\x07 text\r\n"));
}

}  // namespace
}  // namespace Quellmark::CommandLine

// Parses command lines made from arbitrary bytes against a copy of the program's command tree.
// Words are split at NUL bytes and repaired to well-formed UTF-8, as the entry point does with
// the real command line. Response files ("@name") are left out so that no input reads a file.

#include "cli/command_line.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/utf8.h"

namespace {

namespace Cli = Quellmark::Client::CommandLine;
namespace Platform = Quellmark::Platform;
using Cli::Argument;
using Cli::Command;
using Cli::Option;
using Cli::ParseResult;
using Cli::ValueType;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "command_line: %s\n", what);
  std::abort();
}

void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// Swallows the output but insists that it stays well-formed UTF-8.
class NullConsole : public Platform::Console {
 public:
  void WriteOut(std::string_view text) override { Checked(text); }
  void WriteErr(std::string_view text) override { Checked(text); }
  std::optional<std::string> ReadLine() override { return std::nullopt; }
  std::optional<std::string> ReadPassword() override { return std::nullopt; }
  bool IsOutputTerminal() const override { return true; }
  void SetOutColor(Platform::ConsoleColor) override {}
  void SetErrColor(Platform::ConsoleColor) override {}
  void Flush() override {}

 private:
  static void Checked(std::string_view text) {
    Check(Platform::IsWellFormedUtf8(text), "output is not well-formed UTF-8");
  }
};

// Every action reads the global options first, then what its command's handler receives; a
// lookup that raises, or a required value that is missing, is a fault of the parser.
Cli::Action Reading(void (*lookups)(const ParseResult&)) {
  return [lookups](const ParseResult& result) {
    try {
      (void)result.GetFileReference("--config");
      (void)result.GetInt32("--timeout");
      lookups(result);
    } catch (...) {
      Fail("a lookup of a declared name raised");
    }
    return 0;
  };
}

void RequireText(const ParseResult& result, std::string_view name) {
  Check(result.GetText(name).has_value(), "a required text is missing");
}

Command MakeTree() {
  Command root;
  root.name = "quellmark";
  root.description = "CLI Client for Quellmark system";
  root.options = {
      {"--config",
       {"-c", "/c"},
       ValueType::FileReference,
       "path",
       "Path to configuration file",
       false,
       true},
      {"--timeout",
       {"-t", "/t"},
       ValueType::Int32,
       "seconds",
       "Timeout for network operations in seconds",
       false,
       true},
  };

  const std::string interactive = "Not specified password will be received interactively";
  const std::string channel_number = "Specify channel number";
  auto add = [&root](Command command) { root.subcommands.push_back(std::move(command)); };

  add({"about", "Display information about the system", {}, {}, {}, Reading([](const ParseResult&) {
       })});
  add({"login",
       "Create a new session and write it to config file",
       {{"email", ValueType::Text, 1, 1, "Your login to the system"},
        {"password", ValueType::Text, 0, 1, interactive}},
       {},
       {},
       Reading([](const ParseResult& r) {
         RequireText(r, "email");
         (void)r.GetText("password");
       })});
  add({"userinfo",
       "Print information about the user from config file",
       {},
       {{"--decode-stoken", {}, ValueType::Flag, "", "Decode SessionToken to JSON", true, false},
        {"--print-tokens", {}, ValueType::Flag, "", "Print all tokens", true, false}},
       {},
       Reading([](const ParseResult& r) {
         (void)r.GetFlag("--decode-stoken");
         (void)r.GetFlag("--print-tokens");
       })});
  add({"logout",
       "Remove current account from config file",
       {},
       {},
       {},
       Reading([](const ParseResult&) {})});
  add({"list",
       "Display list of channels",
       {},
       {{"--numbers-only",
         {"-n", "/n"},
         ValueType::Flag,
         "",
         "Return a list consisting of only numbers",
         false,
         false}},
       {},
       Reading([](const ParseResult& r) { (void)r.GetFlag("--numbers-only"); })});
  add({"history",
       "Display history of specified channel",
       {{"channel", ValueType::Int32, 1, 1, channel_number}},
       {},
       {},
       Reading([](const ParseResult& r) { (void)r.GetInt32("channel"); })});
  add({"create",
       "Create a new alarm channel",
       {{"name", ValueType::Text, 1, 1, "Specify the name of new channel"},
        {"password", ValueType::Text, 0, 1, interactive}},
       {},
       {},
       Reading([](const ParseResult& r) {
         RequireText(r, "name");
         (void)r.GetText("password");
       })});
  add({"delete",
       "Delete a specified channel",
       {{"channel", ValueType::Int32, 1, 1, channel_number}},
       {},
       {},
       Reading([](const ParseResult& r) { (void)r.GetInt32("channel"); })});
  add({"send",
       "Send a message to the specified channel",
       {{"channel", ValueType::Int32, 1, 1, "Positive number consisting of 8 digits"},
        {"message", ValueType::TextList, 1, 100000, "Max length: 1000"}},
       {},
       {},
       Reading([](const ParseResult& r) {
         (void)r.GetInt32("channel");
         Check(!r.GetTextList("message").empty(), "send without a message word");
       })});
  return root;
}

std::vector<std::string> Words(std::string_view bytes) {
  std::vector<std::string> words;
  if (bytes.empty()) return words;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = bytes.find('\0', start);
    std::string_view word = bytes.substr(start, end == std::string_view::npos ? end : end - start);
    if (!word.starts_with('@')) words.push_back(Platform::ToWellFormedUtf8(word));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return words;
}

constexpr std::string_view kVersion = "1.0.0+0000000000000000000000000000000000000000";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Command root = MakeTree();
  const std::vector<std::string> words =
      Words(std::string_view(reinterpret_cast<const char*>(data), size));

  ParseResult result = Cli::Parse(root, words);
  Check(!result.CommandPath().empty() && result.CommandPath().front() == &root,
        "the command path does not start at the root");
  if (result.Errors().empty() && !result.HelpRequested() && !result.VersionRequested()) {
    Check(static_cast<bool>(result.ParsedCommand().action), "a line without a command passed");
  }
  Check(Platform::IsWellFormedUtf8(Cli::HelpText(result.CommandPath())),
        "help is not well-formed UTF-8");

  NullConsole console;
  int status = Cli::Invoke(root, words, console, kVersion);
  Check(status == 0 || status == 1, "an exit status other than the action's 0 or a failure's 1");
  return 0;
}

// Parses command lines made from arbitrary bytes against the program's command tree.
// Words are split at NUL bytes and repaired to well-formed UTF-8, as the entry point does with
// the real command line. Response files ("@name") are left out so that no input reads a file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_table.h"
#include "command_line/help.h"
#include "command_line/invocation.h"
#include "command_line/parser.h"
#include "platform/console.h"
#include "platform/utf8.h"

namespace {

namespace Cli = Quellmark::CommandLine;
namespace Platform = Quellmark::Platform;
using Cli::Command;
using Cli::ParseResult;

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
  std::vector<std::optional<std::string>> ReadPasswords(
      const std::vector<std::string_view>& prompts) override {
    return std::vector<std::optional<std::string>>(prompts.size());
  }
  bool IsOutputTerminal() const override { return true; }
  bool IsErrorTerminal() const override { return true; }
  void SetOutColor(Platform::ConsoleColor) override {}
  void SetErrColor(Platform::ConsoleColor) override {}
  void Flush() override {}

 private:
  static void Checked(std::string_view text) {
    Check(Platform::IsWellFormedUtf8(text), "output is not well-formed UTF-8");
  }
};

// What a value looked up by its declared type gives; a required argument must have been given.
void CheckLookup(const ParseResult& result, const std::string& name, Cli::ValueType type,
                 bool required) {
  switch (type) {
    case Cli::ValueType::Flag:
      (void)result.GetFlag(name);
      return;
    case Cli::ValueType::Text:
      Check(!required || result.GetText(name).has_value(), "a required text is missing");
      return;
    case Cli::ValueType::Int32:
      (void)result.GetInt32(name);
      return;
    case Cli::ValueType::FileReference:
      (void)result.GetFileReference(name);
      return;
    case Cli::ValueType::TextList:
      Check(!required || !result.GetTextList(name).empty(), "a required list is empty");
      return;
  }
}

// Every action looks up each argument and option declared on the way to its command by the
// option's or argument's own type; a lookup that raises is a fault of the parser.
int CheckEveryDeclaredValue(const ParseResult& result) {
  try {
    for (const Command* command : result.CommandPath()) {
      for (const Cli::Argument& argument : command->arguments) {
        CheckLookup(result, argument.name, argument.type,
                    command == &result.ParsedCommand() && argument.min_arity > 0);
      }
      for (const Cli::Option& option : command->options) {
        CheckLookup(result, option.name, option.type, false);
      }
    }
  } catch (...) {
    Fail("a lookup of a declared name raised");
  }
  return 0;
}

Command MakeTree() {
  Command root = Quellmark::Client::BuildCommandTree(
      [](const Quellmark::Client::CommandRow&) { return CheckEveryDeclaredValue; });
  root.name = "quellmark";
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

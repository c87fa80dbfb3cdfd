// Parses command lines made from arbitrary bytes against the program's command tree.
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

#include "cli/command_tree.h"
#include "platform/console.h"
#include "platform/utf8.h"

namespace {

namespace Cli = Quellmark::Client::CommandLine;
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

// The lookups each command's handler makes, as the program's actions make them.
Cli::Action ActionFor(std::string_view command) {
  if (command == "login") {
    return Reading([](const ParseResult& r) {
      RequireText(r, "email");
      (void)r.GetText("password");
    });
  }
  if (command == "userinfo") {
    return Reading([](const ParseResult& r) {
      (void)r.GetFlag("--decode-stoken");
      (void)r.GetFlag("--print-tokens");
    });
  }
  if (command == "list") {
    return Reading([](const ParseResult& r) { (void)r.GetFlag("--numbers-only"); });
  }
  if (command == "history" || command == "delete") {
    return Reading([](const ParseResult& r) { (void)r.GetInt32("channel"); });
  }
  if (command == "create") {
    return Reading([](const ParseResult& r) {
      RequireText(r, "name");
      (void)r.GetText("password");
    });
  }
  if (command == "send") {
    return Reading([](const ParseResult& r) {
      (void)r.GetInt32("channel");
      Check(!r.GetTextList("message").empty(), "send without a message word");
    });
  }
  return Reading([](const ParseResult&) {});
}

Command MakeTree() {
  Command root = Quellmark::Client::BuildCommandTree(ActionFor);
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

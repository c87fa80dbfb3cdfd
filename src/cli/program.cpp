#include "cli/program.h"

#include <string>
#include <vector>

#include "cli/command_actions.h"
#include "cli/command_line.h"
#include "cli/command_tree.h"
#include "platform/console.h"
#include "platform/utf8.h"

namespace Quellmark::Client {

extern const char* const kVersionText;  // made by the build: version and revision

namespace {

using CommandLine::Command;
using CommandLine::ParseResult;

using Handler = int (*)(CommandActions&, const ParseResult&);

// What each command's action does once its context stands.
Handler HandlerOf(std::string_view command) {
  if (command == "about")
    return [](CommandActions& a, const ParseResult&) { return a.PrintAbout(); };
  if (command == "login") {
    return [](CommandActions& a, const ParseResult& r) {
      return a.LoginAsync(r.GetText("email").value_or(""), r.GetText("password"));
    };
  }
  if (command == "userinfo") {
    return [](CommandActions& a, const ParseResult&) { return a.UserInfoAsync(); };
  }
  if (command == "logout")
    return [](CommandActions& a, const ParseResult&) { return a.LogoutAsync(); };
  if (command == "list") {
    return [](CommandActions& a, const ParseResult& r) {
      return a.ListChannelsAsync(r.GetFlag("--numbers-only"));
    };
  }
  if (command == "history") {
    return [](CommandActions& a, const ParseResult& r) {
      return a.PrintHistoryAsync(r.GetInt32("channel"));
    };
  }
  if (command == "create") {
    return [](CommandActions& a, const ParseResult& r) {
      return a.CreateChannelAsync(r.GetText("name").value_or(""), r.GetText("password"));
    };
  }
  if (command == "delete") {
    return [](CommandActions& a, const ParseResult& r) {
      return a.DeleteChannelAsync(r.GetInt32("channel"));
    };
  }
  return [](CommandActions& a, const ParseResult& r) {
    std::vector<std::string> words = r.GetTextList("message");
    std::string message;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) message += ' ';
      message += words[i];
    }
    return a.NotifyChannelAsync(r.GetInt32("channel"), message);
  };
}

}  // namespace

int Program::Main(int argc, char** argv) noexcept {
  Platform::Console& console = Platform::Console::Standard();
  try {
    std::vector<std::string> words;
    words.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
    for (int i = 1; i < argc; ++i) words.push_back(Platform::ToWellFormedUtf8(argv[i]));

    // Every action builds its context first: the configuration is read even for `about`.
    Command root = BuildCommandTree([&console](std::string_view command) -> CommandLine::Action {
      return [&console, handler = HandlerOf(command)](const ParseResult& result) {
        CommandActions actions(result, console);
        return handler(actions, result);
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

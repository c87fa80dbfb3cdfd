#include "cli/program.h"

#include <string>
#include <vector>

#include "cli/command_actions.h"
#include "cli/command_line.h"
#include "platform/console.h"
#include "platform/utf8.h"

namespace Quellmark::Client {

extern const char* const kSourceRevision;

namespace {

using CommandLine::Argument;
using CommandLine::Command;
using CommandLine::Option;
using CommandLine::ParseResult;
using CommandLine::ValueType;

Command BuildTree(Platform::Console& console) {
  Command root;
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

  // Every action builds its context first: the configuration is read even for `about`.
  auto command = [&console](std::string name, std::string description,
                            std::vector<Argument> arguments, std::vector<Option> options,
                            std::function<int(CommandActions&, const ParseResult&)> handler) {
    Command c;
    c.name = std::move(name);
    c.description = std::move(description);
    c.arguments = std::move(arguments);
    c.options = std::move(options);
    c.action = [&console, handler = std::move(handler)](const ParseResult& result) {
      CommandActions actions(result, console);
      return handler(actions, result);
    };
    return c;
  };
  const std::string kPasswordHelp = "Not specified password will be received interactively";
  const std::string kChannelHelp = "Specify channel number";

  root.subcommands.push_back(
      command("about", "Display information about the system", {}, {},
              [](CommandActions& a, const ParseResult&) { return a.PrintAbout(); }));
  root.subcommands.push_back(command("login", "Create a new session and write it to config file",
                                     {{"email", ValueType::Text, 1, 1, "Your login to the system"},
                                      {"password", ValueType::Text, 0, 1, kPasswordHelp}},
                                     {}, [](CommandActions& a, const ParseResult& r) {
                                       return a.LoginAsync(r.GetText("email").value_or(""),
                                                           r.GetText("password"));
                                     }));
  root.subcommands.push_back(command(
      "userinfo", "Print information about the user from config file", {},
      {{"--decode-stoken", {}, ValueType::Flag, "", "Decode SessionToken to JSON", true, false},
       {"--print-tokens", {}, ValueType::Flag, "", "Print all tokens", true, false}},
      [](CommandActions& a, const ParseResult&) { return a.UserInfoAsync(); }));
  root.subcommands.push_back(
      command("logout", "Remove current account from config file", {}, {},
              [](CommandActions& a, const ParseResult&) { return a.LogoutAsync(); }));
  root.subcommands.push_back(command("list", "Display list of channels", {},
                                     {{"--numbers-only",
                                       {"-n", "/n"},
                                       ValueType::Flag,
                                       "",
                                       "Return a list consisting of only numbers",
                                       false,
                                       false}},
                                     [](CommandActions& a, const ParseResult& r) {
                                       return a.ListChannelsAsync(r.GetFlag("--numbers-only"));
                                     }));
  root.subcommands.push_back(command("history", "Display history of specified channel",
                                     {{"channel", ValueType::Int32, 1, 1, kChannelHelp}}, {},
                                     [](CommandActions& a, const ParseResult& r) {
                                       return a.PrintHistoryAsync(r.GetInt32("channel"));
                                     }));
  root.subcommands.push_back(
      command("create", "Create a new alarm channel",
              {{"name", ValueType::Text, 1, 1, "Specify the name of new channel"},
               {"password", ValueType::Text, 0, 1, kPasswordHelp}},
              {}, [](CommandActions& a, const ParseResult& r) {
                return a.CreateChannelAsync(r.GetText("name").value_or(""), r.GetText("password"));
              }));
  root.subcommands.push_back(command("delete", "Delete a specified channel",
                                     {{"channel", ValueType::Int32, 1, 1, kChannelHelp}}, {},
                                     [](CommandActions& a, const ParseResult& r) {
                                       return a.DeleteChannelAsync(r.GetInt32("channel"));
                                     }));
  root.subcommands.push_back(
      command("send", "Send a message to the specified channel",
              {{"channel", ValueType::Int32, 1, 1, "Positive number consisting of 8 digits"},
               {"message", ValueType::TextList, 1, 100000, "Max length: 1000"}},
              {}, [](CommandActions& a, const ParseResult& r) {
                std::vector<std::string> words = r.GetTextList("message");
                std::string message;
                for (std::size_t i = 0; i < words.size(); ++i) {
                  if (i > 0) message += ' ';
                  message += words[i];
                }
                return a.NotifyChannelAsync(r.GetInt32("channel"), message);
              }));
  return root;
}

}  // namespace

int Program::Main(int argc, char** argv) {
  Platform::Console& console = Platform::Console::Standard();
  std::vector<std::string> words;
  words.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) words.push_back(Platform::ToWellFormedUtf8(argv[i]));

  Command root = BuildTree(console);
  root.name = CommandLine::ProgramName(argc > 0 && argv[0] != nullptr ? argv[0] : "quellmark");
  int status = CommandLine::Invoke(root, words, console, std::string("1.0.0+") + kSourceRevision);
  console.Flush();
  return status;
}

}  // namespace Quellmark::Client

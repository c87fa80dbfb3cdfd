/*
 * Defines the program's commands as rows of plain data, each a Command (name, description,
 * arguments, options) paired with a handler that reads values from a ParseResult and calls one
 * CommandActions method. BuildCommandTree puts the global --config and --timeout options on a
 * fresh root, takes the rows from CommandTable, asks the caller's action_for for each row's action
 * and moves each command under the root in table order. The root's name is not set here, so the
 * caller must set it.
 */
#include "cli/command_table.h"

#include <string>
#include <utility>

#include "cli/command_actions.h"

namespace Quellmark::Client {

namespace {

using CommandLine::Argument;
using CommandLine::Command;
using CommandLine::Option;
using CommandLine::ParseResult;
using CommandLine::ValueType;

// Joins the words with one blank between each pair and keeps blanks inside a word: {"a   b", "c"}
// gives "a   b c", and an empty list gives "".
std::string JoinedWords(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    text += words[i];
  }
  return text;
}

}  // namespace

std::vector<CommandRow> CommandTable() {
  std::vector<CommandRow> rows;
  // Nine rows are added below; this is only a capacity hint, so adding a tenth row still works.
  rows.reserve(9);
  // The two empty braces are the command's subcommands and action: no row has subcommands, and the
  // action is filled in later by BuildCommandTree.
  auto add = [&rows](std::string name, std::string description, std::vector<Argument> arguments,
                     std::vector<Option> options, Handler handler) {
    rows.push_back({{std::move(name),
                     std::move(description),
                     std::move(arguments),
                     std::move(options),
                     {},
                     {}},
                    handler});
  };
  // Shared by the optional password arguments of login and create, and the channel arguments of
  // history and delete.
  const std::string kPasswordHelp = "Not specified password will be received interactively";
  const std::string kChannelHelp = "Specify channel number";

  add("about", "Display information about the system", {}, {},
      [](CommandActions& a, const ParseResult&) { return a.PrintAbout(); });
  add("login", "Create a new session and write it to config file",
      {{"email", ValueType::Text, 1, 1, "Your login to the system"},
       {"password", ValueType::Text, 0, 1, kPasswordHelp}},
      {}, [](CommandActions& a, const ParseResult& r) {
        // The password argument has minimum arity 0, so its optional is passed on as is and may be
        // none; the email's value_or only satisfies the type, since its arity of 1 makes the parse
        // fail without it.
        return a.LoginAsync(r.GetText("email").value_or(""), r.GetText("password"));
      });
  add("userinfo", "Print information about the user from config file", {},
      {{"--decode-stoken", {}, ValueType::Flag, "", "Decode SessionToken to JSON", true, false},
       {"--print-tokens", {}, ValueType::Flag, "", "Print all tokens", true, false}},
      // The handler reads its two flags itself.
      [](CommandActions& a, const ParseResult&) { return a.UserInfoAsync(); });
  add("logout", "Remove current account from config file", {}, {},
      [](CommandActions& a, const ParseResult&) { return a.LogoutAsync(); });
  // "-n" and "/n" are aliases of --numbers-only and set the same flag.
  add("list", "Display list of channels", {},
      {{"--numbers-only",
        {"-n", "/n"},
        ValueType::Flag,
        "",
        "Return a list consisting of only numbers",
        false,
        false}},
      [](CommandActions& a, const ParseResult& r) {
        return a.ListChannelsAsync(r.GetFlag("--numbers-only"));
      });
  add("history", "Display history of specified channel",
      {{"channel", ValueType::Int32, 1, 1, kChannelHelp}}, {},
      [](CommandActions& a, const ParseResult& r) {
        return a.PrintHistoryAsync(r.GetInt32("channel"));
      });
  add("create", "Create a new alarm channel",
      {{"name", ValueType::Text, 1, 1, "Specify the name of new channel"},
       {"password", ValueType::Text, 0, 1, kPasswordHelp}},
      {}, [](CommandActions& a, const ParseResult& r) {
        return a.CreateChannelAsync(r.GetText("name").value_or(""), r.GetText("password"));
      });
  add("delete", "Delete a specified channel", {{"channel", ValueType::Int32, 1, 1, kChannelHelp}},
      {}, [](CommandActions& a, const ParseResult& r) {
        return a.DeleteChannelAsync(r.GetInt32("channel"));
      });
  add("send", "Send a message to the specified channel",
      {{"channel", ValueType::Int32, 1, 1, "Positive number consisting of 8 digits"},
       {"message", ValueType::TextList, 1, 100000, "Max length: 1000"}},
      {}, [](CommandActions& a, const ParseResult& r) {
        // The message words arrive separately and are sent as one text: "hello" and "world" become
        // "hello world".
        return a.NotifyChannelAsync(r.GetInt32("channel"), JoinedWords(r.GetTextList("message")));
      });
  return rows;
}

Command BuildCommandTree(const std::function<CommandLine::Action(const CommandRow&)>& action_for) {
  Command root;
  root.description = "CLI Client for Quellmark system";
  // The last bool is recursive, so both options are accepted after any command name as well as
  // before it.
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
  // The table is built afresh and is local, so it is destroyed on return; an action that
  // action_for makes must copy what it needs from the row, such as its handler, rather than keep a
  // reference to it.
  std::vector<CommandRow> rows = CommandTable();
  root.subcommands.reserve(rows.size());
  for (CommandRow& row : rows) {
    // The action is set on the row's command before it is moved into the tree, so action_for sees
    // the command without an action and is called once per row, in table order.
    row.command.action = action_for(row);
    root.subcommands.push_back(std::move(row.command));
  }
  return root;
}

}  // namespace Quellmark::Client

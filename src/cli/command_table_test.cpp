/*
 * Exercises the parser and Invoke on the program's real command tree, with each action replaced by
 * a recorder that writes what it looked up to ran_, plus a "fail" command whose action throws a
 * nested exception. Each test runs words through Invoke on a FakeConsole and checks the exit
 * status, the recorded values and the text written to standard output and standard error. Case
 * tables cover value conversion and parse errors; further tests cover help text, suggestions,
 * version, response files and their bounds, colouring, failing console writes and direct lookup on
 * a ParseResult. Response files live in a folder of the test's own, and "%" in a word stands for
 * that folder.
 */
#include "cli/command_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "command_line/invocation.h"
#include "command_line/parser.h"
#include "platform/error.h"
#include "support/fake_console.h"

namespace Quellmark::Client {
namespace {

using CommandLine::Argument;
using CommandLine::Command;
using CommandLine::Invoke;
using CommandLine::Option;
using CommandLine::Parse;
using CommandLine::ParseResult;
using CommandLine::ValueType;
using Testing::FakeConsole;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Given to Invoke as the version; --version prints it and then a newline.
constexpr std::string_view kVersion = "1.0.0+0123456789abcdef0123456789abcdef01234567";

// The program's command tree with actions that write what they looked up to `ran_`: the command's
// name, each of its arguments and options by its value type, then the global options. A command
// of the test's own, "fail", fails.
class CommandLineTest : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes that run at the same time from sharing
  // files; each test gets its own fixture, and so a fresh folder and tree.
  CommandLineTest()
      : dir_(std::filesystem::path(::testing::TempDir()) /
             ("command_line_test_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    root_ = BuildTree();
  }
  // Errors during removal are ignored so that a failed cleanup does not fail the test.
  ~CommandLineTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  Command BuildTree() {
    // Every row gets the same recording action and the row is ignored, so the table's handlers are
    // never called here.
    Command root = BuildCommandTree(
        [this](const CommandRow&) { return [this](const ParseResult& r) { return Record(r); }; });
    root.name = "quellmark";
    root.subcommands.push_back(
        {"fail", "Fail on purpose", {}, {}, {}, [](const ParseResult&) -> int {
           try {
             throw std::runtime_error("no space left");
           } catch (...) {
             std::throw_with_nested(Platform::IoError("disk gone"));
           }
         }});
    return root;
  }

  // An option shows as the first letter of its name: "n=1" for --numbers-only.
  int Record(const ParseResult& r) {
    const Command& command = r.ParsedCommand();
    std::string text = command.name;
    for (const Argument& argument : command.arguments) {
      text += " " + Shown(r, argument.name, argument.type);
    }
    auto options = [&](const Command& of) {
      for (const Option& option : of.options) {
        text += " " + option.name.substr(2, 1) + "=" + Shown(r, option.name, option.type);
      }
    };
    options(command);
    // The front of the command path is the root, whose options are the global --config and
    // --timeout.
    options(*r.CommandPath().front());
    ran_ = text;
    // The action's own status comes back unchanged.
    return command.name == "logout" ? kLogoutStatus : 0;
  }

  // Shows a value or the placeholder for "not given": "-" for text and files, 0 for integers and
  // flags, nothing for an empty list. List words are bracketed so that blanks and empty words stay
  // visible: {"a b", ""} shows as "[a b][]".
  static std::string Shown(const ParseResult& r, const std::string& name, ValueType type) {
    switch (type) {
      case ValueType::Flag:
        return r.GetFlag(name) ? "1" : "0";
      case ValueType::Text:
        return r.GetText(name).value_or("-");
      case ValueType::Int32:
        return std::to_string(r.GetInt32(name));
      case ValueType::FileReference: {
        std::optional<Platform::FileReference> file = r.GetFileReference(name);
        return file ? file->Text() : "-";
      }
      case ValueType::TextList: {
        std::string words;
        for (const std::string& word : r.GetTextList(name)) words += "[" + word + "]";
        return words;
      }
    }
    // Reached by no enumerator; it keeps every path of the function returning a value.
    return "?";
  }

  static constexpr int kLogoutStatus = static_cast<int>(ExitStatus::NothingStored);

  // "%" in a word stands for the test's own folder.
  int Run(std::vector<std::string> words, bool terminal = false) {
    // Each run gets a fresh FakeConsole, so console_.out and console_.err hold the text of that
    // run only.
    return RunOn(std::move(words), FakeConsole(terminal));
  }

  int RunOn(std::vector<std::string> words, FakeConsole console) {
    for (std::string& word : words) {
      // Only the first "%" of each word is replaced.
      if (auto at = word.find('%'); at != std::string::npos) word.replace(at, 1, dir_.string());
    }
    console_ = std::move(console);
    // Cleared before the run, so ran_ stays empty when no action runs.
    ran_.clear();
    return Invoke(root_, words, console_, kVersion);
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  void WriteFile(const std::string& name, const std::string& content) {
    // Binary mode keeps "\r\n" and the byte-order mark exactly as written.
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  // Runs the command line with "--help" appended, expects status 0 and returns the help. It
  // overwrites console_, so a caller comparing an earlier run's output copies console_.out first.
  std::string HelpOf(std::vector<std::string> words) {
    words.push_back("--help");
    EXPECT_EQ(Run(words), 0);
    return console_.out;
  }

  std::filesystem::path dir_;
  Command root_;
  FakeConsole console_;
  std::string ran_;
};

struct Case {
  std::vector<std::string> words;
  int status;
  // The recorder's text, compared in full.
  std::string ran;  // what the action looked up; empty when it must not run
  std::string err;  // a part of standard error ("" when it must stay empty)
};

// Every case must succeed or return the action's own status, write nothing to standard output and
// leave standard error empty.
TEST_F(CommandLineTest, CommandLinesRunTheirActionWithTheConvertedValues) {
  const std::vector<Case> cases = {
      {{"about"}, 0, "about c=- t=0", ""},
      {{"logout"}, kLogoutStatus, "logout c=- t=0", ""},
      // global options before and after the command name, with each way of giving the value
      {{"-t", "30", "list"}, 0, "list n=0 c=- t=30", ""},
      {{"list", "--timeout=30"}, 0, "list n=0 c=- t=30", ""},
      {{"list", "/t:30"}, 0, "list n=0 c=- t=30", ""},
      {{"list", "-t30"}, 0, "list n=0 c=- t=30", ""},
      {{"--config", "missing.json", "about"}, 0, "about c=missing.json t=0", ""},
      {{"about", "-c", "a=b:c"}, 0, "about c=a=b:c t=0", ""},
      {{"about", "/c=x.json"}, 0, "about c=x.json t=0", ""},
      // flags, aliases, explicit truth values and bundling
      {{"list", "-n"}, 0, "list n=1 c=- t=0", ""},
      {{"list", "/n"}, 0, "list n=1 c=- t=0", ""},
      {{"list", "--numbers-only"}, 0, "list n=1 c=- t=0", ""},
      {{"list", "-n", "TRUE"}, 0, "list n=1 c=- t=0", ""},
      {{"list", "-n", "false"}, 0, "list n=0 c=- t=0", ""},
      {{"list", "--numbers-only:False"}, 0, "list n=0 c=- t=0", ""},
      {{"list", "-nt", "5"}, 0, "list n=1 c=- t=5", ""},
      {{"list", "-nt5"}, 0, "list n=1 c=- t=5", ""},
      {{"userinfo", "--decode-stoken", "--print-tokens"}, 0, "userinfo d=1 p=1 c=- t=0", ""},
      // arguments by position, optional ones, lists and "--"
      {{"login", "me@example.org"}, 0, "login me@example.org - c=- t=0", ""},
      {{"login", "me@example.org", "secret", "-t", "2"},
       0,
       "login me@example.org secret c=- t=2",
       ""},
      {{"send", "12345678", "hello", "world"}, 0, "send 12345678 [hello][world] c=- t=0", ""},
      {{"send", "12345678", "a   b"}, 0, "send 12345678 [a   b] c=- t=0", ""},
      {{"send", "12345678", "-t", "5", "alarm"}, 0, "send 12345678 [alarm] c=- t=5", ""},
      {{"send", "12345678", "--", "-t", "5", "alarm"},
       0,
       "send 12345678 [-t][5][alarm] c=- t=0",
       ""},
      {{"send", "1", "--", "@absent"}, 0, "send 1 [@absent] c=- t=0", ""},
      {{"send", "1", "-x"}, 0, "send 1 [-x] c=- t=0", ""},
      // integers: decimal, optional sign and blanks, 32 bits
      {{"create", "alarms"}, 0, "create alarms - c=- t=0", ""},
      {{"create", "alarms", "pw", "-c", "x.json"}, 0, "create alarms pw c=x.json t=0", ""},
      {{"delete", "-5"}, 0, "delete -5 c=- t=0", ""},
      {{"history", "0"}, 0, "history 0 c=- t=0", ""},
      {{"history", "-5"}, 0, "history -5 c=- t=0", ""},
      {{"history", " 7 "}, 0, "history 7 c=- t=0", ""},
      {{"history", "\t+7\r\n"}, 0, "history 7 c=- t=0", ""},
      {{"history", "2147483647"}, 0, "history 2147483647 c=- t=0", ""},
      {{"history", "-2147483648"}, 0, "history -2147483648 c=- t=0", ""},
      {{"list", "-t", "-1"}, 0, "list n=0 c=- t=-1", ""},
  };
  for (const Case& c : cases) {
    // Names the command line in the message of any failing expectation.
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(Run(c.words), c.status);
    EXPECT_EQ(ran_, c.ran);
    EXPECT_EQ(console_.err, c.err);
    EXPECT_EQ(console_.out, "");
  }
}

// Each parse error must return 1, run no action, report on standard error without colour (the
// console is not a terminal) and print the help on standard output.
TEST_F(CommandLineTest, ParseErrorsNameTheWordAndRunNothing) {
  const std::string not_provided = "Required command was not provided.";
  auto int_error = [](std::string word, std::string target) {
    return "Cannot parse argument '" + word + "' for " + target +
           " as expected type '32-bit integer'.";
  };
  const std::vector<Case> cases = {
      {{}, 1, "", not_provided},
      {{"-t", "5"}, 1, "", not_provided},
      {{"list", "--version"}, 1, "", "Unrecognized command or argument '--version'."},
      {{"--version", "list"}, 1, "", "'--version' cannot be combined"},
      {{"lst"}, 1, "", "Unrecognized command or argument 'lst'."},
      {{"login"}, 1, "", "Required argument missing for command: 'login'."},
      {{"login", "user1", "word2", "word3"}, 1, "", "Unrecognized command or argument 'word3'."},
      {{"send", "1"}, 1, "", "Required argument missing for command: 'send'."},
      {{"list", "-n", "maybe"}, 1, "", "Unrecognized command or argument 'maybe'."},
      {{"list", "-n=maybe"},
       1,
       "",
       "Cannot parse argument 'maybe' for option '--numbers-only' as expected type 'truth value'."},
      {{"list", "-x"}, 1, "", "Unrecognized command or argument '-x'."},
      {{"list", "-nx"}, 1, "", "Unrecognized command or argument '-nx'."},
      {{"-- ", "list"}, 1, "", "Unrecognized command or argument '-- '."},
      {{"--", "list"}, 1, "", "Unrecognized command or argument 'list'."},
      {{"history", "2147483648"}, 1, "", int_error("2147483648", "argument 'channel'")},
      {{"history", "-2147483649"}, 1, "", int_error("-2147483649", "argument 'channel'")},
      {{"history", "99999999999999999999"},
       1,
       "",
       int_error("99999999999999999999", "argument 'channel'")},
      {{"history", "abc"}, 1, "", int_error("abc", "argument 'channel'")},
      {{"history", "0x10"}, 1, "", int_error("0x10", "argument 'channel'")},
      {{"history", "1 2"}, 1, "", int_error("1 2", "argument 'channel'")},
      {{"history", "+"}, 1, "", int_error("+", "argument 'channel'")},
      {{"history", ""}, 1, "", int_error("", "argument 'channel'")},
      {{"send", "1e3", "x"}, 1, "", int_error("1e3", "argument 'channel'")},
      {{"list", "-tn"}, 1, "", int_error("n", "option '--timeout'")},
      {{"list", "-t", "ten"}, 1, "", int_error("ten", "option '--timeout'")},
      {{"list", "--config", ""},
       1,
       "",
       "Cannot parse argument '' for option '--config' as expected type 'file path'."},
      {{"list", "-c"}, 1, "", "Required argument missing for option: '--config'."},
      {{"list", "-c", "--timeout", "3"},
       1,
       "",
       "Required argument missing for option: '--config'."},
      {{"list", "-t", "--"}, 1, "", "Required argument missing for option: '--timeout'."},
      {{"-t", "1", "list", "-t", "2"}, 1, "", "Option '--timeout' was given more than once."},
      {{"list", "@%/absent.rsp"},
       1,
       "",
       "Response file not found '" + (dir_ / "absent.rsp").string()},
      {{"send", "1", "@%"}, 1, "", "Response file not found '" + dir_.string() + "'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(Run(c.words), c.status);
    EXPECT_EQ(ran_, c.ran);
    // A message ending in "." is matched with its newline, so the whole line must match; the
    // others (the response-file reports and "cannot be combined") are matched as a part of a line.
    EXPECT_THAT(console_.err, HasSubstr(c.err + (c.err.ends_with('.') ? "\n" : "")));
    EXPECT_THAT(console_.err, Not(HasSubstr("<red>")));
    // Every report ends with its last error line and then one empty line.
    EXPECT_TRUE(console_.err.ends_with(".\n\n")) << console_.err;
    EXPECT_THAT(console_.out, HasSubstr("Usage:\n"));
  }
}

// The error goes alone to standard error and the help of the parsed command alone to standard
// output; on a terminal the error text is wrapped in colour tags.
TEST_F(CommandLineTest, ParseErrorReportOrder) {
  EXPECT_EQ(Run({"history", "abc"}), 1);
  EXPECT_EQ(console_.err,
            "Cannot parse argument 'abc' for argument 'channel' as expected type "
            "'32-bit integer'.\n\n");
  std::string out = console_.out;
  EXPECT_EQ(out, HelpOf({"history"}));

  EXPECT_EQ(Run({}, /*terminal=*/true), 1);
  EXPECT_EQ(console_.err, "<red>Required command was not provided.\n\n<reset>");
  out = console_.out;
  EXPECT_EQ(out, HelpOf({}));
}

// For an unmatched word that resembles a name, the suggestion block comes first on standard
// output, then the help; each unmatched word still gets its own error line.
TEST_F(CommandLineTest, UnmatchedWordsGetSuggestionsBeforeTheHelp) {
  EXPECT_EQ(Run({"lst"}), 1);
  std::string out = console_.out;
  EXPECT_EQ(out, "'lst' was not matched. Did you mean one of the following?\nlist\n" + HelpOf({}));

  EXPECT_EQ(Run({"list", "--numbres-only", "x"}), 1);
  EXPECT_THAT(console_.out, StartsWith("'--numbres-only' was not matched. Did you mean one of the "
                                       "following?\n--numbers-only\n"
                                       "Description:\n  Display list of channels\n"));
  EXPECT_EQ(console_.err,
            "Unrecognized command or argument '--numbres-only'.\n"
            "Unrecognized command or argument 'x'.\n\n");

  // Hidden options are never offered.
  EXPECT_EQ(Run({"userinfo", "--decode-stokn"}), 1);
  EXPECT_THAT(console_.out, StartsWith("Description:"));

  EXPECT_EQ(Run({"xyz"}), 1);
  EXPECT_THAT(console_.out, StartsWith("Description:"));
}

// Status 0, the version and a newline only, and no action.
TEST_F(CommandLineTest, VersionOnTheRootOnly) {
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(console_.out, std::string(kVersion) + "\n");
  EXPECT_EQ(console_.err, "");
  EXPECT_EQ(ran_, "");
}

// The help lists the root's own options first, then --version (shown on the root only) and --help
// with its four aliases, then the commands in table order, with the test's "fail" last because it
// is added after the table.
TEST_F(CommandLineTest, HelpOfTheRoot) {
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_EQ(console_.err, "");
  EXPECT_EQ(console_.out, R"(Description:
  CLI Client for Quellmark system

Usage:
  quellmark <command> [options]

Options:
  -c, /c, --config <path>      Path to configuration file
  -t, /t, --timeout <seconds>  Timeout for network operations in seconds
  --version                    Show version information
  -?, -h, /?, /h, --help       Show help and usage information

Commands:
  about                        Display information about the system
  login                        Create a new session and write it to config file
  userinfo                     Print information about the user from config file
  logout                       Remove current account from config file
  list                         Display list of channels
  history                      Display history of specified channel
  create                       Create a new alarm channel
  delete                       Delete a specified channel
  send                         Send a message to the specified channel
  fail                         Fail on purpose
)");
}

// An optional argument shows in brackets, the global options come after the command's own, and
// --version is absent below the root.
TEST_F(CommandLineTest, HelpOfACommand) {
  EXPECT_EQ(HelpOf({"login"}), R"(Description:
  Create a new session and write it to config file

Usage:
  quellmark login <email> [<password>] [options]

Arguments:
  <email>                      Your login to the system
  <password>                   Not specified password will be received interactively

Options:
  -c, /c, --config <path>      Path to configuration file
  -t, /t, --timeout <seconds>  Timeout for network operations in seconds
  -?, -h, /?, /h, --help       Show help and usage information
)");
  // A list argument shows with "..." after its name.
  EXPECT_THAT(HelpOf({"send"}), HasSubstr("  quellmark send <channel> <message>... [options]\n"));
  EXPECT_THAT(HelpOf({"list"}),
              HasSubstr("  -n, /n, --numbers-only       Return a list consisting of only numbers\n"
                        "  -c, /c, --config <path> "));
  // Hidden options are left out of the help entirely.
  std::string userinfo = HelpOf({"userinfo"});
  EXPECT_THAT(userinfo, Not(HasSubstr("--decode-stoken")));
  EXPECT_THAT(userinfo, Not(HasSubstr("--print-tokens")));
}

TEST_F(CommandLineTest, HelpHasNoTrailingBlanks) {
  // The first entry is empty and stands for the root's help; the rest are each subcommand's.
  std::vector<std::vector<std::string>> lines{{}};
  for (const Command& sub : root_.subcommands) lines.push_back({sub.name});
  for (const auto& words : lines) {
    std::istringstream help(HelpOf(words));
    for (std::string line; std::getline(help, line);) {
      EXPECT_FALSE(line.ends_with(' ')) << "'" << line << "'";
    }
  }
}

// Each help alias returns 0 and no action runs, even where the line also holds words that would be
// parse errors.
TEST_F(CommandLineTest, HelpWinsAnywhereEvenOverErrors) {
  for (const std::string alias : {"--help", "-h", "/h", "-?", "/?"}) {
    EXPECT_EQ(Run({"login", alias}), 0) << alias;
    EXPECT_EQ(console_.err, "");
    EXPECT_EQ(ran_, "");
    std::string out = console_.out;
    EXPECT_EQ(out, HelpOf({"login"}));
  }
  EXPECT_EQ(Run({"-t", "x", "history", "abc", "-h"}), 0);
  std::string out = console_.out;
  EXPECT_EQ(out, HelpOf({"history"}));
  // Of the command it follows.
  EXPECT_EQ(Run({"--help", "list"}), 0);
  out = console_.out;
  EXPECT_EQ(out, HelpOf({}));
}

// One that is there but cannot be read says why, rather than "not found".
TEST_F(CommandLineTest, AnUnreadableResponseFileSaysWhy) {
  // A link that points at itself cannot be opened, so reading it fails with the system's reason.
  std::filesystem::create_symlink("loop.rsp", dir_ / "loop.rsp");
  EXPECT_EQ(Run({"list", "@%/loop.rsp"}), 1);
  EXPECT_EQ(ran_, "");
  EXPECT_THAT(console_.err, HasSubstr("Response file cannot be read '" + PathOf("loop.rsp") +
                                      "': Too many levels of symbolic links.\n"));
}

TEST_F(CommandLineTest, ResponseFilesReplaceTheirWord) {
  // A line starting with "#" is a comment, "\r\n" ends a line like "\n", and quotes are removed
  // around a word.
  WriteFile("list.rsp", "# the channels, numbers only\n  list -n\r\n\"--timeout\" 7\n");
  EXPECT_EQ(Run({"@%/list.rsp"}), 0);
  EXPECT_EQ(ran_, "list n=1 c=- t=7");

  // The byte-order mark is skipped, an empty quoted word is kept, quoted and unquoted parts join
  // into one word ("x\"y z\"" gives "xy z"), and a "#" after other words on a line is an ordinary
  // word.
  WriteFile("message.rsp", "\xEF\xBB\xBF\"hello   world\" \"\" x\"y z\"\n  a #b\n");
  EXPECT_EQ(Run({"send", "5", "@%/message.rsp", "last"}), 0);
  EXPECT_EQ(ran_, "send 5 [hello   world][][xy z][a][#b][last] c=- t=0");

  // A "--" inside a file ends the expansion of later files, too.
  WriteFile("dashes.rsp", "send 5 --\n");
  // The second file name comes after the "--" from the first file, so it is taken as a plain
  // message word.
  EXPECT_EQ(Run({"@%/dashes.rsp", "@%/list.rsp"}), 0);
  EXPECT_EQ(ran_, "send 5 [@" + dir_.string() + "/list.rsp] c=- t=0");

  // A nested file is expanded in place, so its -t and this file's -t make the option given twice.
  WriteFile("nested.rsp", "-t 9 @" + (dir_ / "list.rsp").string() + "\n");
  EXPECT_EQ(Run({"@%/nested.rsp"}), 1);
  EXPECT_THAT(console_.err, HasSubstr("Option '--timeout' was given more than once."));

  // A file naming itself is refused once the nesting gets too deep.
  WriteFile("self.rsp", "@" + (dir_ / "self.rsp").string() + "\n");
  EXPECT_EQ(Run({"@%/self.rsp"}), 1);
  EXPECT_THAT(console_.err, HasSubstr("nested too deeply"));

  WriteFile("empty.rsp", "");
  // An empty file adds no words, and the line parses as plain "list".
  EXPECT_EQ(Run({"list", "@%/empty.rsp"}), 0);
  EXPECT_EQ(ran_, "list n=0 c=- t=0");
}

// A file named twice gives its words twice; one that reads differently each time (a FIFO) is
// read each time it is named.
TEST_F(CommandLineTest, AResponseFileNamedAgainIsExpandedAgain) {
  WriteFile("word.rsp", "w\n");
  // The same regular file named twice adds its word twice.
  EXPECT_EQ(Run({"send", "5", "@%/word.rsp", "@%/word.rsp"}), 0);
  EXPECT_EQ(ran_, "send 5 [w][w] c=- t=0");

  const std::string fifo = PathOf("fifo.rsp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&fifo] {
    // Whether the parse holds it open: a descriptor of this process other than `own`.
    auto read_open = [&fifo](int own) {
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (entry.path().filename() != std::to_string(own) &&
            std::filesystem::read_symlink(entry.path(), error) == fifo) {
          return true;
        }
      }
      return false;
    };
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    // Opening a FIFO for writing blocks until the parse opens it for reading.
    int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for the first read
    // The second word only once the first read has taken the first and closed it, so that the
    // two stay apart.
    while (!read_open(fd)) pause();
    // Closing the write end after "first" gives the reader end of file, so the first read yields
    // only that word.
    EXPECT_EQ(::write(fd, "first\n", 6), 6);
    ::close(fd);
    while (read_open(-1)) pause();
    // A parse that reads it only once never opens it again: given up after a minute.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         std::chrono::steady_clock::now() < deadline; pause()) {
      // A non-blocking open for writing fails while no reader has the FIFO open, so this keeps
      // trying until the parse opens it a second time.
      if ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0) {
        EXPECT_EQ(::write(fd, "second\n", 7), 7);
        ::close(fd);
        return;
      }
    }
  });
  EXPECT_EQ(Run({"send", "5", "@%/fifo.rsp", "@%/fifo.rsp"}), 0);
  // The writer is joined before the result is checked, so its expectations are counted in this
  // test.
  writer.join();
  EXPECT_EQ(ran_, "send 5 [first][second] c=- t=0");
}

// After "[suggest]", the candidates that begin with the last word are printed one per line in byte
// order ("--" before "-?" before "-c"), with status 0 and nothing on standard error. Slash aliases
// and hidden options do not appear, --version only at the root, and nothing is offered for an
// option's value, after "--" or when no candidate begins with the word.
TEST_F(CommandLineTest, SuggestDirectiveListsCandidatesOfTheLastWord) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"li"}, "list\n"},
      {{"lo"}, "login\nlogout\n"},
      {{"list", "-"}, "--config\n--help\n--numbers-only\n--timeout\n-?\n-c\n-h\n-n\n-t\n"},
      {{"-t", "5", "list", "--n"}, "--numbers-only\n"},
      {{"userinfo", "--"}, "--config\n--help\n--timeout\n"},
      {{"--v"}, "--version\n"},
      {{"list", "--v"}, ""},
      {{"list", "-c", ""}, ""},
      {{"send", "--", "-"}, ""},
      {{"x"}, ""},
  };
  for (const auto& [words, expected] : cases) {
    std::vector<std::string> line{"[suggest]"};
    line.insert(line.end(), words.begin(), words.end());
    SCOPED_TRACE(::testing::PrintToString(line));
    EXPECT_EQ(Run(line), 0);
    EXPECT_EQ(console_.out, expected);
    EXPECT_EQ(console_.err, "");
  }
  // With no word at all, every candidate of the root is printed: its options first, then the
  // commands.
  EXPECT_EQ(Run({"[suggest]"}), 0);
  EXPECT_THAT(console_.out, StartsWith("--config\n--help\n--timeout\n--version\n-?\n-c\n"));
  EXPECT_THAT(console_.out, HasSubstr("\nabout\ncreate\ndelete\nfail\nhistory\nlist\n"));
}

TEST_F(CommandLineTest, FailureEscapingTheActionIsReported) {
  // The report names the outer exception's type and message, then " ---> " before the nested one;
  // standard output stays empty.
  EXPECT_EQ(Run({"fail"}), 1);
  EXPECT_THAT(console_.err, StartsWith("Unhandled exception: Quellmark::Platform::IoError: disk "
                                       "gone\n ---> "));
  EXPECT_TRUE(console_.err.ends_with("\n"));
  EXPECT_THAT(console_.err, Not(HasSubstr("<red>")));
  EXPECT_EQ(console_.out, "");

  // On a terminal the report is preceded by a colour reset and ends with one.
  EXPECT_EQ(Run({"fail"}, /*terminal=*/true), 1);
  EXPECT_THAT(console_.err, StartsWith("<reset><red>Unhandled exception: "));
  EXPECT_TRUE(console_.err.ends_with("\n<reset>"));
}

TEST_F(CommandLineTest, TheUnmatchedWordItselfIsNeverSuggested) {
  // After "--" the word cannot match where it stands, so no name is a correction.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--", "list"}, {"list", "--", "-n"}, {"--", "lst"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    // No suggestion block: standard output starts directly with the help.
    EXPECT_EQ(Run(words), 1);
    EXPECT_THAT(console_.out, StartsWith("Description:"));
    EXPECT_THAT(console_.err, HasSubstr("Unrecognized command or argument '"));
  }
}

// Colour on standard error depends only on whether standard error is a terminal, not on standard
// output.
TEST_F(CommandLineTest, ColourFollowsTheStreamItColours) {
  EXPECT_EQ(RunOn({}, FakeConsole(/*out_terminal=*/true, /*err_terminal=*/false)), 1);
  EXPECT_EQ(console_.err, "Required command was not provided.\n\n");
  EXPECT_EQ(RunOn({}, FakeConsole(false, true)), 1);
  EXPECT_EQ(console_.err, "<red>Required command was not provided.\n\n<reset>");

  EXPECT_EQ(RunOn({"fail"}, FakeConsole(true, false)), 1);
  EXPECT_THAT(console_.err, StartsWith("Unhandled exception: "));
  EXPECT_THAT(console_.err, Not(HasSubstr("<red>")));
  EXPECT_EQ(RunOn({"fail"}, FakeConsole(false, true)), 1);
  EXPECT_THAT(console_.err, StartsWith("<reset><red>Unhandled exception: "));
}

// A console write that fails is an unexpected failure: reported on standard error when that
// still works, status 1 in every case, and nothing escapes Invoke.
TEST_F(CommandLineTest, FailingConsoleWritesEndWithStatusOne) {
  struct Failing {
    std::vector<std::string> words;
    bool out_fails, err_fails, flush_fails;
    std::string err;  // what standard error starts with
  };
  // The report's start; each case adds the message of the write that fails.
  const std::string report = "Unhandled exception: Quellmark::Platform::IoError: ";
  const std::vector<Failing> cases = {
      {{"--help"}, true, false, false, report + "out gone\n"},
      {{"--version"}, true, false, false, report + "out gone\n"},
      {{"[suggest]", "li"}, true, false, false, report + "out gone\n"},
      {{"lst"}, true, false, false, report + "out gone\n"},
      {{"about"}, false, false, true, report + "flush gone\n"},
      {{"lst"}, false, true, false, ""},
      {{"fail"}, false, true, false, ""},
      {{"--help"}, true, true, false, ""},
  };
  for (const Failing& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words) + (c.out_fails ? " out" : "") +
                 (c.err_fails ? " err" : "") + (c.flush_fails ? " flush" : ""));
    FakeConsole console;
    console.out_fails = c.out_fails;
    console.err_fails = c.err_fails;
    console.flush_fails = c.flush_fails;
    // The console is copied into RunOn, so the results are read from console_, not from this
    // local.
    EXPECT_EQ(RunOn(c.words, console), 1);
    EXPECT_THAT(console_.err, StartsWith(c.err));
    // The report appears exactly once: a failing report is not reported again.
    if (!c.err.empty()) {
      EXPECT_EQ(console_.err.find("Unhandled exception"),
                console_.err.rfind("Unhandled exception"));
    }
  }
}

// All response files of one command line together hold a bounded number of words and bytes, and
// a file over a bound ends the parse at once with one error and the help of the command named.
TEST_F(CommandLineTest, ResponseFilesAreBoundedAcrossEveryFile) {
  // Each file names itself three times: the first chain that is too deep stops everything.
  std::string fan = "@" + PathOf("fan.rsp");
  // With three self-references per file, the fan-out would grow fast; the first chain that gets
  // too deep ends the parse with that single error.
  WriteFile("fan.rsp", fan + " " + fan + " " + fan + "\n");
  EXPECT_EQ(Run({"send", "5", "@%/fan.rsp"}), 1);
  EXPECT_EQ(console_.err, "Response file nested too deeply '" + PathOf("fan.rsp") + "'.\n\n");
  // Even when the bound ends the parse, the help shown is that of the command named before the
  // file.
  EXPECT_EQ(console_.out, HelpOf({"send"}));

  WriteFile("ping.rsp", "@" + PathOf("pong.rsp") + " @" + PathOf("pong.rsp") + "\n");
  WriteFile("pong.rsp", "x @" + PathOf("ping.rsp") + "\n");
  // Two files naming each other end in one depth error, with no second response-file error after
  // it.
  EXPECT_EQ(Run({"send", "5", "@%/ping.rsp"}), 1);
  EXPECT_THAT(console_.err, StartsWith("Response file nested too deeply '"));
  EXPECT_THAT(console_.err, Not(HasSubstr(".\nResponse")));

  // Words: 1,000,000 across the files are taken, one more is refused, also when a file names
  // further files only. No command takes that many: the words that send cannot take are the
  // parser's own errors, not the bound's.
  std::string words = "send 5";
  // "send 5" plus 999,997 words makes 999,999 words in many.rsp, and one.rsp brings the total to
  // exactly 1,000,000. Send takes 999,998 message words, keeps 100,000 and reports the other
  // 899,998.
  for (int i = 0; i < 999'997; ++i) words += " w";
  WriteFile("many.rsp", words + "\n");
  WriteFile("one.rsp", "w\n");
  WriteFile("two.rsp", "w w\n");
  EXPECT_EQ(Run({"@%/many.rsp", "@%/one.rsp"}), 1);
  EXPECT_THAT(console_.err, StartsWith("Unrecognized command or argument 'w'.\n"));
  EXPECT_THAT(console_.err, Not(HasSubstr("Response file")));
  // One line for each word past send's 100,000, then the empty line.
  EXPECT_EQ(std::count(console_.err.begin(), console_.err.end(), '\n'), 899'998 + 1);
  // With two.rsp the files hold 1,000,001 words, one over the bound.
  EXPECT_EQ(Run({"@%/many.rsp", "@%/two.rsp"}), 1);
  EXPECT_EQ(console_.err, "Response file has too many words '" + PathOf("two.rsp") +
                              "': all response files together may hold at most 1000000 words.\n\n");
  EXPECT_EQ(console_.out, HelpOf({"send"}));
  EXPECT_EQ(ran_, "");
  // A word that names a further file counts, too: empty files do not make a fan-out free.
  WriteFile("empty.rsp", "");
  // The two file names count as words even though the files named are empty, giving 1,000,001
  // again.
  WriteFile("refs.rsp", "@" + PathOf("empty.rsp") + " @" + PathOf("empty.rsp") + "\n");
  EXPECT_EQ(Run({"@%/many.rsp", "@%/refs.rsp"}), 1);
  EXPECT_EQ(console_.err, "Response file has too many words '" + PathOf("refs.rsp") +
                              "': all response files together may hold at most 1000000 words.\n\n");

  // Bytes: 16 MiB across the files are taken, one more is refused; a file that never ends too.
  const std::size_t kBound = std::size_t{16} << 20;
  WriteFile("half.rsp", "#" + std::string(kBound / 2 - 2, 'x') + "\n");
  WriteFile("rest.rsp", "list\n#" + std::string(kBound / 2 - 7, 'x') + "\n");
  EXPECT_EQ(Run({"@%/half.rsp", "@%/rest.rsp"}), 0) << console_.err;
  EXPECT_EQ(ran_, "list n=0 c=- t=0");
  WriteFile("x.rsp", "-n\n");
  // x.rsp adds 3 bytes past the bound.
  EXPECT_EQ(Run({"@%/half.rsp", "@%/rest.rsp", "@%/x.rsp"}), 1);
  EXPECT_EQ(console_.err, "Response file too large '" + PathOf("x.rsp") +
                              "': all response files together may hold at most 16 MiB.\n\n");
  EXPECT_EQ(console_.out, HelpOf({"list"}));
  // /dev/zero never ends, so it hits the byte bound; the bound ends the parse before --help
  // counts, giving status 1.
  EXPECT_EQ(Run({"list", "@/dev/zero", "--help"}), 1);
  EXPECT_EQ(console_.err,
            "Response file too large '/dev/zero': all response files together may hold at most "
            "16 MiB.\n\n");
}

TEST_F(CommandLineTest, LookupByName) {
  // Parse alone runs no action and writes nothing; the result is inspected directly.
  ParseResult result = Parse(root_, {"send", "7", "-c", "x.json", "a"});
  ASSERT_EQ(result.Errors(), std::vector<std::string>{});
  EXPECT_EQ(result.ParsedCommand().name, "send");
  // Both history and send declare "channel"; the parsed command's argument counts.
  EXPECT_EQ(result.GetInt32("channel"), 7);  // send's, not history's
  EXPECT_EQ(result.GetTextList("message"), std::vector<std::string>{"a"});
  ASSERT_TRUE(result.GetFileReference("--config"));
  // The file reference's full path is resolved against the current folder and normalised.
  EXPECT_EQ(result.GetFileReference("--config")->FullPath(),
            (std::filesystem::current_path() / "x.json").lexically_normal());
  // Declared elsewhere in the tree, not given here.
  EXPECT_EQ(result.GetText("email"), std::nullopt);
  // Names declared elsewhere in the tree but not given here return the empty value of their type,
  // and so does the parser's own --help.
  EXPECT_FALSE(result.GetFlag("--numbers-only"));
  EXPECT_FALSE(result.GetFlag("--help"));
  EXPECT_EQ(result.GetInt32("--timeout"), 0);

  // Returns the exception's text, or "nothing raised" so that a lookup that does not throw fails
  // the match.
  auto message_of = [&](std::string_view name, auto lookup) {
    try {
      lookup(name);
    } catch (const Platform::InvalidOperationError& e) {
      return std::string(e.what());
    }
    return std::string("nothing raised");
  };
  EXPECT_THAT(message_of("--nope", [&](auto n) { result.GetFlag(n); }), HasSubstr("'--nope'"));
  // An option's name must include its dashes; without them it names nothing in the tree.
  EXPECT_THAT(message_of("numbers-only", [&](auto n) { result.GetFlag(n); }),
              HasSubstr("'numbers-only'"));
  // "channel" is an integer argument, so asking for it as text raises as well.
  EXPECT_THAT(message_of("channel", [&](auto n) { result.GetText(n); }), HasSubstr("'channel'"));
}

}  // namespace
}  // namespace Quellmark::Client

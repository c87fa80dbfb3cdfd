// The built program's command line, run as a process: parsing, help, version, the command
// context and `about`. No service is contacted by any of these.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_runner.h"

namespace Quellmark::Testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kNotLoggedIn = "You are not logged in! (config path: ";

// A readable test name from command-line words: letters and digits kept, the rest dropped.
std::string WordsName(std::size_t index, const std::vector<std::string>& words) {
  // Prefixing L and the index keeps names unique when two lines differ only in punctuation:
  // {"list","-n"} at index 1 and {"list","/n"} at index 2 give L1_list_n and L2_list_n.
  std::string name = "L" + std::to_string(index);
  for (const auto& word : words) {
    name += '_';
    for (char c : word) {
      // The cast to unsigned char keeps std::isalnum defined for bytes above 127; a word made only
      // of punctuation, such as --, leaves an empty segment between underscores.
      if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    }
  }
  return name;
}

TEST(ProgramCommandLine, NoWordsIsAParseError) {
  ProgramRunner runner;
  RunResult r = runner.Run({});
  EXPECT_EQ(r.status, Exited(ExitStatus::Failure));
  EXPECT_THAT(r.err, HasSubstr("Required command was not provided."));
  EXPECT_THAT(r.out, HasSubstr("Usage:"));
  EXPECT_THAT(r.out, HasSubstr("CLI Client for Quellmark system"));
  // A parse error ends the run before any command reads its configuration, so the default folder
  // under the runner's home is never made.
  EXPECT_FALSE(std::filesystem::exists(runner.Home() / ".config" / "Quellmark"));
}

TEST(ProgramCommandLine, VersionNamesTheRevisionAndReadsNoConfiguration) {
  ProgramRunner runner;
  RunResult r = runner.Run({"--version"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success));
  // The whole output is 47 characters: the 6 of 1.0.0+, then 40 digits, then the line end.
  ASSERT_EQ(r.out.size(), 6u + 40u + 1u) << r.out;
  EXPECT_TRUE(r.out.starts_with("1.0.0+")) << r.out;
  // The first character from index 6 that is not a lowercase hex digit sits at 46, so positions 6
  // to 45 are all hex and the line end follows them.
  EXPECT_EQ(r.out.find_first_not_of("0123456789abcdef", 6), 46u) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(runner.Home() / ".config" / "Quellmark"));

  // --version is taken only before any command word; after about it is a parse error that names
  // the flag.
  RunResult after = runner.Run({"about", "--version"});
  EXPECT_EQ(after.status, Exited(ExitStatus::Failure));
  EXPECT_THAT(after.err, HasSubstr("--version"));
}

TEST(ProgramCommandLine, HiddenFlagsAreAcceptedButNotShown) {
  ProgramRunner runner;
  RunResult help = runner.Run({"userinfo", "--help"});
  EXPECT_EQ(help.status, Exited(ExitStatus::Success));
  // Hidden flags stay out of the command's help, while a shown option such as --config is listed.
  EXPECT_THAT(help.out, Not(HasSubstr("--decode-stoken")));
  EXPECT_THAT(help.out, Not(HasSubstr("--print-tokens")));
  EXPECT_THAT(help.out, HasSubstr("--config"));

  // Both hidden flags parse, since the run gets past parsing to the missing-session status.
  RunResult run = runner.Run({"userinfo", "--decode-stoken", "--print-tokens"});
  EXPECT_EQ(run.status, Exited(ExitStatus::NoStoredSession));
  EXPECT_THAT(run.err, StartsWith(kNotLoggedIn));
}

TEST(ProgramCommandLine, HelpLinesHaveNoTrailingBlanks) {
  ProgramRunner runner;
  // The root help is asked for with --help alone; each command gets --help after its name.
  for (const char* command : {"--help", "about", "login", "userinfo", "logout", "list", "history",
                              "create", "delete", "send"}) {
    std::vector<std::string> args{command};
    if (std::string(command) != "--help") args.push_back("--help");
    RunResult r = runner.Run(args);
    EXPECT_EQ(r.status, Exited(ExitStatus::Success)) << command;
    // A blank right before a line end would show a padded help line.
    EXPECT_THAT(r.out, Not(HasSubstr(" \n"))) << command;
  }
}

// Command lines that reach a channel command's action: without a stored session, the action
// ends in the authentication step with -4, which shows the parse went through.
struct Accepted {
  std::vector<std::string> args;
};

void PrintTo(const Accepted& c, std::ostream* os) {
  for (const auto& word : c.args) *os << '[' << word << ']';
}

class AcceptedCommandLines : public ::testing::TestWithParam<Accepted> {};

// Each table line must parse, reach the command's action and stop there with nothing on standard
// output.
TEST_P(AcceptedCommandLines, ReachTheAuthenticationStep) {
  ProgramRunner runner;
  RunResult r = runner.Run(GetParam().args);
  EXPECT_EQ(r.status, Exited(ExitStatus::NotAuthenticated)) << r.err;
  EXPECT_THAT(r.err, StartsWith(kNotLoggedIn));
  EXPECT_THAT(r.err, HasSubstr("Please login again\n"));
  EXPECT_EQ(r.out, "");
}

// Options come in several spellings (-n, /n, --numbers-only; --timeout=30, /t:30), before or after
// the command; history takes zero, negative, blank-padded and plus-signed numbers; words after --
// go into the message as they are, -t and @not-a-file included; timeouts of 0, -5 and 2147483 all
// pass parsing.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedCommandLines,
    ::testing::Values(Accepted{{"list"}}, Accepted{{"list", "-n"}}, Accepted{{"list", "/n"}},
                      Accepted{{"list", "--numbers-only"}}, Accepted{{"-t", "30", "list"}},
                      Accepted{{"list", "--timeout=30"}}, Accepted{{"list", "/t:30"}},
                      Accepted{{"-c", "cfg.json", "list"}},
                      Accepted{{"list", "--config", "cfg.json"}}, Accepted{{"history", "0"}},
                      Accepted{{"history", "-5"}}, Accepted{{"history", " 7 "}},
                      Accepted{{"history", "+7"}}, Accepted{{"delete", "123"}},
                      Accepted{{"send", "12345678", "hello", "world"}},
                      Accepted{{"send", "12345678", "-t", "5", "alarm"}},
                      Accepted{{"send", "12345678", "--", "-t", "5", "alarm"}},
                      Accepted{{"send", "12345678", "--", "@not-a-file"}},
                      Accepted{{"create", "name", "secret"}}, Accepted{{"--timeout", "0", "list"}},
                      Accepted{{"--timeout", "-5", "list"}},
                      Accepted{{"--timeout", "2147483", "list"}}),
    [](const auto& info) { return WordsName(info.index, info.param.args); });

struct Refused {
  std::vector<std::string> args;
  std::string error;  // a part of standard error
};

void PrintTo(const Refused& c, std::ostream* os) {
  for (const auto& word : c.args) *os << '[' << word << ']';
}

class RefusedCommandLines : public ::testing::TestWithParam<Refused> {};

// Each line must fail parsing with the failure status, an error holding the table's text and help
// on standard output.
TEST_P(RefusedCommandLines, AreParseErrorsWithHelp) {
  ProgramRunner runner;
  RunResult r = runner.Run(GetParam().args);
  EXPECT_EQ(r.status, Exited(ExitStatus::Failure));
  EXPECT_THAT(r.err, HasSubstr(GetParam().error));
  EXPECT_THAT(r.out, HasSubstr("Usage:"));
  // No action ran: the configuration folder was not even made.
  EXPECT_FALSE(std::filesystem::exists(runner.Home() / ".config" / "Quellmark"));
}

// 2147483648 is one more than the largest 32-bit int and 0x10 shows hex is not taken; the other
// lines lack a required argument, give one too many, leave --config empty, misspell a command or
// name a response file that does not exist.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedCommandLines,
    ::testing::Values(Refused{{"history", "2147483648"}, "2147483648"},
                      Refused{{"history", "abc"}, "abc"}, Refused{{"history", "0x10"}, "0x10"},
                      Refused{{"history"}, "history"}, Refused{{"login"}, "login"},
                      Refused{{"login", "user1", "word2", "word3"}, "word3"},
                      Refused{{"--config", "", "about"}, "--config"}, Refused{{"lst"}, "lst"},
                      Refused{{"send", "1"}, "send"},
                      Refused{{"about", "@missing-response-file"}, "missing-response-file"},
                      Refused{{"list", "--timeout", "abc"}, "abc"}),
    [](const auto& info) { return WordsName(info.index, info.param.args); });

TEST(ProgramCommandLine, UnmatchedWordsGetSuggestions) {
  ProgramRunner runner;
  RunResult r = runner.Run({"lst"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Failure));
  // Suggestions go to standard output, so list appears there for the misspelled lst.
  EXPECT_THAT(r.out, HasSubstr("list"));
}

TEST(ProgramCommandLine, ResponseFileWordsReplaceTheWord) {
  ProgramRunner runner;
  // The file's words, split at runs of blanks and at line ends, stand in for the @ word: send,
  // 12345678, hello and world, which parse as a complete send command.
  runner.WriteFile(runner.Home() / "words.rsp", "send 12345678\nhello   world\n");
  RunResult r = runner.Run({"@" + (runner.Home() / "words.rsp").string()});
  EXPECT_EQ(r.status, Exited(ExitStatus::NotAuthenticated));
  EXPECT_THAT(r.err, StartsWith(kNotLoggedIn));
}

TEST(ProgramCommandLine, AWordAfterTheDoubleDashGetsNoSuggestion) {
  ProgramRunner runner;
  // After -- at the root, list is a plain argument rather than a command, so it is reported as
  // unmatched, with help and no suggestion line.
  RunResult r = runner.Run({"--", "list"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Failure));
  EXPECT_THAT(r.out, StartsWith("Description:"));
  EXPECT_THAT(r.err, HasSubstr("'list'"));
}

// Files that name each other, a file without end, or one of more words than any valid command
// line holds, stop the parse at once with one error.
TEST(ProgramCommandLine, ResponseFilesCannotFanOutWithoutEnd) {
  ProgramRunner runner;
  // f3 names itself three times, so each expansion fans out again.
  std::string fan = "@" + (runner.Home() / "f3").string();
  runner.WriteFile(runner.Home() / "f3", fan + " " + fan + " " + fan + "\n");
  std::string many = (runner.Home() / "many").string();
  std::string words;
  // The loop runs for i from 0 to 1'000'000 inclusive, writing 1'000'001 words, one past the
  // bound.
  for (int i = 0; i <= 1'000'000; ++i) words += "w\n";
  runner.WriteFile(many, words);
  struct Bound {
    std::string file;
    std::string error;
  };
  // /dev/zero never ends and holds no line end, so only the size bound stops its reading.
  for (const Bound& bound : {Bound{fan, "nested too deeply"}, Bound{"@/dev/zero", "16 MiB"},
                             Bound{"@" + many, "at most 1000000 words"}}) {
    // Putting send 1 before the file makes the help shown on failure that of send.
    RunResult r = runner.Run({"send", "1", bound.file});
    EXPECT_EQ(r.status, Exited(ExitStatus::Failure)) << bound.file;
    // Exactly two line ends on standard error show that each bound yields a single error; the dump
    // is cut to 1000 characters to keep a failing message short.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err.substr(0, 1000);
    EXPECT_THAT(r.err, HasSubstr(bound.error));
    EXPECT_THAT(r.out, HasSubstr("Usage:\n  quellmark send <channel> <message>..."));
  }
}

TEST(ProgramCommandLine, SuggestDirectiveListsCandidates) {
  ProgramRunner runner;
  // The [suggest] directive word asks for completions of li instead of running a command.
  RunResult r = runner.Run({"[suggest]", "li"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success));
  EXPECT_THAT(r.out, HasSubstr("list\n"));
}

std::string ExpectedAbout() {
  std::string banner =
      "\r\n                                  \r\n     ___              _  _        \r\n"
      "    / _ \\  _  _  ___ | || |       \r\n   | (_) || || |/ -_)| || |       \r\n"
      "    \\__\\_\\ \\_,_|\\___||_||_|       \r\n                                  \r\n"
      "                       _          \r\n    _ __   __ _  _ _  | |__       \r\n"
      "   | '  \\ / _` || '_| | / /       \r\n   |_|_|_|\\__,_||_|   |_\\_\\       \r\n"
      "                                  \r\n                          \r\n"
      "                                  ";
  // The banner's last row has no line end, so the title text starts with one.
  return banner +
         "\nQuellmark Command Line Interface Client\n"
         "Copyright (c) 2026 Quellmark. All rights reserved.\n";
}

TEST(ProgramAbout, WritesTheBannerByteForByteWithoutColour) {
  ProgramRunner runner;
  RunResult r = runner.Run({"about"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success));
  EXPECT_EQ(r.out, ExpectedAbout());
  EXPECT_EQ(r.err, "");
  // The banner: a leading line break, then 13 rows of 34, 34, ..., 26, 34 characters.
  std::string banner = r.out.substr(0, r.out.find("\nQuellmark Command"));
  EXPECT_EQ(banner.size(), 460u);
}

TEST(ProgramAbout, ReadsTheConfigurationAndMakesTheDefaultFolderOwnerOnly) {
  ProgramRunner runner;
  // about reads the configuration, which makes the default folder when it is missing.
  ASSERT_EQ(runner.Run({"about"}).status, Exited(ExitStatus::Success));
  std::filesystem::path folder = runner.Home() / ".config" / "Quellmark";
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Only the owner's permission bits may be set on the new folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Reading alone writes no configuration file.
  EXPECT_FALSE(std::filesystem::exists(folder / "config.json"));
}

TEST(ProgramAbout, IgnoresAMalformedConfigurationFile) {
  ProgramRunner runner;
  // The truncated JSON cannot parse, yet about prints the same text and succeeds.
  runner.WriteFile(runner.DefaultConfigFile(), "{\"sToken\": tru");
  RunResult r = runner.Run({"about"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Success));
  EXPECT_EQ(r.out, ExpectedAbout());
}

TEST(ProgramAbout, ATimeoutAboveTheClientLimitFails) {
  ProgramRunner runner;
  // 2147483 is the largest timeout accepted here; one more passes parsing but fails during the run
  // as an unhandled exception, with nothing on standard output.
  EXPECT_EQ(runner.Run({"--timeout", "2147483", "about"}).status, Exited(ExitStatus::Success));
  RunResult r = runner.Run({"--timeout", "2147484", "about"});
  EXPECT_EQ(r.status, Exited(ExitStatus::Failure));
  EXPECT_THAT(r.err, StartsWith("Unhandled exception: "));
  EXPECT_EQ(r.out, "");
}

// Every command builds its context first, so a stored address that is not absolute ends each
// one as an unexpected failure, with nothing on standard output.
struct BadOverride {
  std::string key;
  std::string value;
};

void PrintTo(const BadOverride& c, std::ostream* os) { *os << c.key << '=' << c.value; }

class MalformedOverrides : public ::testing::TestWithParam<BadOverride> {};

TEST_P(MalformedOverrides, EndEveryCommandWithTheFailureReport) {
  ProgramRunner runner;
  std::string file = (runner.Home() / "cfg.json").string();
  // The value goes between quotes unescaped, so each table value must hold no quote or backslash
  // for the document to stay valid JSON.
  runner.WriteFile(file, "{\"sToken\":null,\"aToken\":null,\"" + GetParam().key + "\":\"" +
                             GetParam().value + "\",\"IsLoggedIn\":false}");
  // Every command is run, about and login included, each with arguments enough to pass parsing.
  const std::vector<std::vector<std::string>> commands = {
      {"about"},        {"login", "a@b.c", "pw"}, {"userinfo"},    {"logout"},        {"list"},
      {"history", "1"}, {"create", "n", "p"},     {"delete", "1"}, {"send", "1", "x"}};
  for (auto args : commands) {
    // --config goes after the command's own words, a place parsing accepts.
    args.insert(args.end(), {"--config", file});
    RunResult r = runner.Run(args);
    EXPECT_EQ(r.status, Exited(ExitStatus::Failure)) << args[0];
    EXPECT_THAT(r.err, StartsWith("Unhandled exception: ")) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
  }
  // The file is left as it was.
  EXPECT_THAT(runner.ReadFile(file), HasSubstr(GetParam().value));
}

// Values lack a scheme, are empty, or start their scheme with a digit, a plus or a minus.
INSTANTIATE_TEST_SUITE_P(Table, MalformedOverrides,
                         ::testing::Values(BadOverride{"authServer", "example.com"},
                                           BadOverride{"authServer", ""},
                                           BadOverride{"appServer", "example.com/quellmark/"},
                                           BadOverride{"appServer", "no scheme"},
                                           // A scheme begins with a letter.
                                           BadOverride{"authServer", "1http://x/"},
                                           BadOverride{"authServer", "+a://h"},
                                           BadOverride{"authServer", "-a://127.0.0.1:1/"}),
                         [](const auto& info) {
                           // The name comes from key and value; index 0 gives
                           // L0_authServer_examplecom.
                           return WordsName(info.index, {info.param.key, info.param.value});
                         });

TEST(ProgramConfiguration, AMissingConfigFolderIsNotAnError) {
  ProgramRunner runner;
  // No folder along this path exists.
  std::string file = (runner.Home() / "missing" / "dir" / "config.json").string();
  RunResult r = runner.Run({"--config", file, "userinfo"});
  EXPECT_EQ(r.status, Exited(ExitStatus::NoStoredSession));
  // Standard error is exactly the message, the path as given and the closing bracket.
  EXPECT_EQ(r.err, std::string(kNotLoggedIn) + file + ")\n");
  // A path given with --config does not get its folders made, unlike the default folder.
  EXPECT_FALSE(std::filesystem::exists(runner.Home() / "missing"));
}

TEST(ProgramConfiguration, ARelativeConfigPathIsShownAsTyped) {
  ProgramRunner runner;
  // -c may follow the command word, and the path is not normalised in the message.
  RunResult r = runner.Run({"userinfo", "-c", "sub/../cfg.json"});
  EXPECT_EQ(r.status, Exited(ExitStatus::NoStoredSession));
  EXPECT_EQ(r.err, std::string(kNotLoggedIn) + "sub/../cfg.json)\n");
}

TEST(ProgramConfiguration, TheDefaultPathFollowsXdgConfigHome) {
  ProgramRunner runner;
  // An absolute XDG_CONFIG_HOME puts the default file at that folder's Quellmark/config.json.
  runner.SetEnv("XDG_CONFIG_HOME", (runner.Home() / "xdg").string());
  RunResult r = runner.Run({"userinfo"});
  EXPECT_EQ(r.err, std::string(kNotLoggedIn) +
                       (runner.Home() / "xdg" / "Quellmark" / "config.json").string() + ")\n");

  // A relative value is ignored and the default path under the runner's home comes back.
  runner.SetEnv("XDG_CONFIG_HOME", "relative/xdg");
  r = runner.Run({"userinfo"});
  EXPECT_EQ(r.err, std::string(kNotLoggedIn) + runner.DefaultConfigFile().string() + ")\n");
}

}  // namespace
}  // namespace Quellmark::Testing

// What reaches a terminal: colour only on the stream that is a terminal, and text from a service
// or a token with its control characters shown escaped there, while a file or a pipe gets the
// same text byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake/fake_services.h"
#include "support/signed_in_program.h"
#include "support/terminal_session.h"
#include "support/tokens.h"

namespace Quellmark::Testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Output = TerminalSession::Output;

// The program with its outputs as asked and standard input at /dev/null; ends it and returns it.
struct Ended {
  // status is nullopt when Wait saw neither an end nor a stop; screen holds only terminal bytes,
  // out and err only pipe bytes.
  std::optional<int> status;
  std::string screen, out, err;
};

// Standard input is /dev/null, so the program never waits on typing; the texts are copied out
// after Wait, which reads what the program left, and before the session is destroyed.
Ended RunOn(const ProgramRunner& runner, const std::vector<std::string>& args, Output out,
            Output err) {
  TerminalSession::Setup setup;
  setup.in_terminal = false;
  setup.out = out;
  setup.err = err;
  TerminalSession terminal(runner, args, setup);
  std::optional<int> status = terminal.Wait();
  return {status, terminal.Screen(), terminal.Out(), terminal.Err()};
}

// ---- colour ----

TEST(TerminalColour, TheParsersRedGoesOnlyToAStandardErrorThatIsATerminal) {
  ProgramRunner runner;
  // Standard output is a pipe and standard error the terminal; "lst" is an unknown command, so the
  // parser's error goes to the terminal.
  Ended to_terminal = RunOn(runner, {"lst"}, Output::Pipe, Output::Terminal);
  EXPECT_TRUE(ExitedWith(to_terminal.status, ExitStatus::Failure));
  EXPECT_THAT(to_terminal.screen, HasSubstr("\x1b[91mUnrecognized command or argument 'lst'."));
  EXPECT_THAT(to_terminal.out, Not(HasSubstr("\x1b")));

  // Swapped: the same error now lands in the pipe as plain text, ending in a blank line, and the
  // terminal gets no escape codes.
  Ended to_file = RunOn(runner, {"lst"}, Output::Terminal, Output::Pipe);
  EXPECT_TRUE(ExitedWith(to_file.status, ExitStatus::Failure));
  EXPECT_EQ(to_file.err,
            "Unrecognized command or argument 'lst'.\nRequired command was not provided.\n\n");
  EXPECT_THAT(to_file.screen, Not(HasSubstr("\x1b")));
}

TEST(TerminalColour, TheFailureReportIsRedOnlyOnATerminal) {
  ProgramRunner runner;
  // These arguments make the program fail with an unhandled exception, as the checks below expect.
  std::vector<std::string> args{"--timeout", "2147484", "about"};
  Ended to_terminal = RunOn(runner, args, Output::Pipe, Output::Terminal);
  // The report opens with the default-colour code, then bright red; the next check needs the
  // default colour set again.
  EXPECT_THAT(to_terminal.screen, StartsWith("\x1b[39m\x1b[91mUnhandled exception: "));
  EXPECT_THAT(to_terminal.screen, HasSubstr("\x1b[39m"));

  Ended to_file = RunOn(runner, args, Output::Terminal, Output::Pipe);
  EXPECT_THAT(to_file.err, StartsWith("Unhandled exception: "));
  EXPECT_THAT(to_file.err, Not(HasSubstr("\x1b")));
}

TEST(TerminalColour, TheAboutBannerIsBlueOnlyOnAStandardOutputThatIsATerminal) {
  ProgramRunner runner;
  Ended to_terminal = RunOn(runner, {"about"}, Output::Terminal, Output::Pipe);
  EXPECT_TRUE(ExitedWith(to_terminal.status, ExitStatus::Success));
  // Our own text keeps its CR LF: only text from outside is escaped.
  EXPECT_THAT(to_terminal.screen, StartsWith("\x1b[94m\r\r\n     "));
  EXPECT_THAT(to_terminal.screen, HasSubstr("\x1b[39mQuellmark Command Line Interface Client"));

  Ended to_file = RunOn(runner, {"about"}, Output::Pipe, Output::Terminal);
  EXPECT_TRUE(ExitedWith(to_file.status, ExitStatus::Success));
  // In the pipe the banner starts with its own CR LF; on the terminal that LF became CR LF, giving
  // the "\r\r\n" above.
  EXPECT_THAT(to_file.out, StartsWith("\r\n     "));
  EXPECT_THAT(to_file.out, Not(HasSubstr("\x1b")));
  // Standard error is the terminal here, and the about command writes nothing there.
  EXPECT_EQ(to_file.screen, "");
}

// ---- text from a service or a token ----

// ESC, OSC 0 (window title) ended by BEL, CSI 2J (clear screen), CR, NUL, DEL, the C1 CSI and a
// tab, which stays.
const std::string kRaw = std::string("a\x1b]0;title\x07") + "b\x1b[2J\rc" + std::string(1, '\0') +
                         "d\x7f" + "e\xc2\x9b" + "f\tg";
// Caret notation: ESC becomes ^[, BEL ^G, CR ^M, NUL ^@, DEL ^?, the C1 byte 0x9B (UTF-8 C2 9B)
// becomes M-^[ as 0x80 plus ESC, and the tab is left as it is.
const std::string kShown = "a^[]0;title^Gb^[[2J^Mc^@d^?eM-^[f\tg";

class ServiceText : public ::testing::Test {
 protected:
  // Both outputs on the terminal, then both to pipes.
  void Compare(const std::vector<std::string>& args, const std::string& shown,
               const std::string& raw, bool on_error, ExitStatus status) {
    std::vector<std::string> words = args;
    // The config options go right after the command word, so args must not be empty.
    words.insert(words.begin() + 1, {"--config", program_.ConfigFile()});
    // Both streams share the screen, so the check covers everything shown: the escaped text must
    // appear and no raw ESC or BEL may remain anywhere.
    Ended terminal = RunOn(program_.Runner(), words, Output::Terminal, Output::Terminal);
    EXPECT_TRUE(ExitedWith(terminal.status, status)) << terminal.screen;
    EXPECT_THAT(terminal.screen, HasSubstr(shown));
    EXPECT_THAT(terminal.screen, Not(HasSubstr("\x1b"))) << terminal.screen;
    EXPECT_THAT(terminal.screen, Not(HasSubstr("\x07")));

    Ended piped = RunOn(program_.Runner(), words, Output::Pipe, Output::Pipe);
    EXPECT_TRUE(ExitedWith(piped.status, status)) << piped.err;
    // Through pipes the outside text must come byte for byte, on the stream that on_error picks.
    EXPECT_THAT(on_error ? piped.err : piped.out, HasSubstr(raw));
  }

  SignedInProgram program_;
};

TEST_F(ServiceText, ChannelNamesInTheList) {
  nlohmann::json channels = nlohmann::json::array(
      {{{"number", 1}, {"displayName", kRaw}, {"createdAt", "2031-01-31T08:00:00Z"}}});
  program_.Fake().SetReply("/quellmark/getChannels",
                           FakeReply(200, channels.dump(), "application/json"));
  // On the terminal the program's own newline arrives as "\r\n" while the tab is kept; in the pipe
  // it stays "\n".
  Compare({"list"}, "Channel no. 1 - " + kShown + "\r\n\tCreated at: 31.01.2031 08:00:00",
          "Channel no. 1 - " + kRaw + "\n\tCreated at: 31.01.2031 08:00:00", false,
          ExitStatus::Success);
}

TEST_F(ServiceText, MessagesInTheHistory) {
  nlohmann::json history = nlohmann::json::array(
      {{{"createdAt", "2031-01-31T08:00:00Z"}, {"channel", 5}, {"message", kRaw}}});
  program_.Fake().SetReply("/quellmark/channelHistory",
                           FakeReply(200, history.dump(), "application/json"));
  Compare({"history", "5"}, "[31.01.2031 08:00:00] " + kShown, "[31.01.2031 08:00:00] " + kRaw,
          false, ExitStatus::Success);
}

TEST_F(ServiceText, TheBodyOfARefusedLogin) {
  program_.Fake().SetReply("/api/token/login", FakeReply(400, kRaw));
  Compare({"login", "user@example.com", "pw"}, "Login failed: " + kShown, "Login failed: " + kRaw,
          true, ExitStatus::LoginFailed);
}

TEST_F(ServiceText, AReplyQuotedInARequestException) {
  // The reader's failure names the member it was in, a key that the service chose.
  program_.Fake().SetReply("/quellmark/getChannels",
                           FakeReply(200, R"([{"\u001b]0;x\u0007":[1,]}])", "application/json"));
  Compare({"list"}, "Request exception: ", "Request exception: ", true, ExitStatus::ServiceFailed);
}

TEST_F(ServiceText, TheAccountNameOfANewSession) {
  program_.Fake().SetReply(
      "/api/token/login",
      FakeReply(200, MakeToken({{"email", kRaw}, {"exp", NowSeconds() + 900}})));
  Compare({"login", "user@example.com", "pw"}, "Account name: " + kShown,
          "Account name: " + kRaw + "\n", false, ExitStatus::Success);
}

TEST_F(ServiceText, ClaimsAndTokenTextsOfUserinfo) {
  std::string session = MakeToken({{"email", kRaw}, {"nickname", kRaw}, {"exp", NowSeconds()}});
  // The access token text carries kRaw as well, so the third Compare checks a token text and not
  // just a claim.
  program_.Store(session, "access" + kRaw);
  Compare({"userinfo", "--print-tokens"}, "Owner email address:\t" + kShown,
          "Owner email address:\t" + kRaw + "\n", false, ExitStatus::Success);
  Compare({"userinfo"}, "Forum user name:\t" + kShown, "Forum user name:\t" + kRaw + "\n", false,
          ExitStatus::Success);
  Compare({"userinfo", "--print-tokens"}, "Access Token:\r\naccess" + kShown,
          "Access Token:\naccess" + kRaw + "\n", false, ExitStatus::Success);
}

}  // namespace
}  // namespace Quellmark::Testing

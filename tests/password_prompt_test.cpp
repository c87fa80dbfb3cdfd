// The password prompts on a pseudo-terminal that is the program's controlling terminal: a typed
// password is never echoed, whenever it is typed or pasted, no typed input is thrown away, the
// prompt still shows, and the terminal gets its echo back on every way out: a normal end, a
// failure, any signal that ends the program, also in the background, and while a stop signal
// holds it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_services.h"
#include "support/program_runner.h"
#include "support/signed_in_program.h"
#include "support/terminal_session.h"
#include "support/tokens.h"

namespace Quellmark::Testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PasswordPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProxyEnvironment();
    nlohmann::ordered_json doc{{"sToken", "old"},
                               {"aToken", nullptr},
                               {"authServer", fake_.BaseAddress()},
                               {"appServer", fake_.ChannelBaseAddress()}};
    runner_.WriteFile(ConfigFile(), doc.dump());
    stored_ = runner_.ReadFile(ConfigFile());
  }

  std::string ConfigFile() const { return (runner_.Home() / "cfg.json").string(); }
  std::vector<std::string> LoginWords() const {
    return {"login", "user@example.com", "--config", ConfigFile()};
  }

  FakeServices fake_;
  ProgramRunner runner_;
  std::string stored_;
};

TEST_F(PasswordPrompt, HidesTheTypedPasswordAndRestoresTheEcho) {
  fake_.SetReply("/api/token/login", FakeReply(200, TokenValidBetween(-10, 900)));
  TerminalSession terminal(runner_, LoginWords());
  ASSERT_TRUE(terminal.WaitFor("Enter password:")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitForEchoOff()) << terminal.Screen();
  terminal.Type("s3cret-word\n");

  std::optional<int> status = terminal.Wait();
  ASSERT_TRUE(status.has_value()) << terminal.Screen();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << terminal.Screen();
  const std::string& screen = terminal.Screen();
  EXPECT_THAT(screen, Not(HasSubstr("s3cret")));
  // The warning (standard error) comes before the prompt (standard output).
  EXPECT_THAT(screen, HasSubstr("override old settings!\r\nEnter password:\r\n"));
  EXPECT_THAT(screen, HasSubstr("Account name: user@example.com\r\n"));
  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "\"s3cret-word\"");

  EXPECT_TRUE(terminal.EchoOn());
  EXPECT_EQ(terminal.Current().c_lflag, terminal.Initial().c_lflag);
}

TEST_F(PasswordPrompt, AnInterruptAtThePromptRestoresTheEchoFirst) {
  TerminalSession terminal(runner_, LoginWords());
  ASSERT_TRUE(terminal.WaitFor("Enter password:")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitForEchoOff()) << terminal.Screen();
  terminal.Signal(SIGINT);

  std::optional<int> status = terminal.Wait();
  ASSERT_TRUE(status.has_value()) << terminal.Screen();
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << terminal.Screen();
  EXPECT_TRUE(terminal.EchoOn());
  EXPECT_EQ(terminal.Current().c_lflag, terminal.Initial().c_lflag);
  EXPECT_TRUE(fake_.Requests().empty());
  EXPECT_EQ(runner_.ReadFile(ConfigFile()), stored_);
}

// When the answer comes, measured from what the program does.
enum class Moment {
  AtStart,      // typed ahead, before the program could turn the echo off
  AtEchoOff,    // the echo is off: the prompt may not show yet
  AtPrompt,     // as soon as the prompt shows
  AfterAWhile,  // some milliseconds after the prompt
};

constexpr Moment kMoments[] = {Moment::AtStart, Moment::AtEchoOff, Moment::AtPrompt,
                               Moment::AfterAWhile};

// Waits for the moment; false when it never came.
bool Await(TerminalSession& terminal, Moment moment, const std::string& prompt) {
  switch (moment) {
    case Moment::AtStart:
      return true;
    case Moment::AtEchoOff:
      return terminal.WaitForEchoOff();
    case Moment::AtPrompt:
      return terminal.WaitFor(prompt);
    case Moment::AfterAWhile:
      if (!terminal.WaitFor(prompt)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      return true;
  }
  return false;
}

// A timing fault shows only now and then: each moment is tried a few times.
constexpr int kRounds = 3;

TEST_F(PasswordPrompt, AnAnswerAtAnyMomentIsReadAndOnlyTheTypedAheadOneShows) {
  fake_.SetReply("/api/token/login", FakeReply(200, TokenValidBetween(-10, 900)));
  for (int round = 0; round < kRounds; ++round) {
    for (Moment moment : kMoments) {
      std::string password =
          "pw" + std::to_string(round) + "x" + std::to_string(static_cast<int>(moment)) + "-hidden";
      SCOPED_TRACE(password);
      TerminalSession terminal(runner_, LoginWords());
      ASSERT_TRUE(Await(terminal, moment, "Enter password:")) << terminal.Screen();
      terminal.Type(password + "\n");

      std::optional<int> status = terminal.Wait();
      ASSERT_TRUE(ExitedWith(status, ExitStatus::Success)) << terminal.Screen();
      // What is typed before the program runs is echoed by the terminal itself.
      if (moment != Moment::AtStart) {
        EXPECT_THAT(terminal.Screen(), Not(HasSubstr(password))) << terminal.Screen();
      }
      EXPECT_THAT(terminal.Screen(), HasSubstr("Enter password:\r\n"));
      EXPECT_EQ(fake_.Requests().back().body, "\"" + password + "\"");
      EXPECT_EQ(terminal.Current().c_lflag, terminal.Initial().c_lflag);
    }
  }
}

TEST_F(PasswordPrompt, AnEndOfInputAtThePromptRestoresTheEcho) {
  TerminalSession terminal(runner_, LoginWords());
  ASSERT_TRUE(terminal.WaitForEchoOff()) << terminal.Screen();
  terminal.Type(std::string(1, static_cast<char>(terminal.Initial().c_cc[VEOF])));
  std::optional<int> status = terminal.Wait();
  EXPECT_TRUE(ExitedWith(status, ExitStatus::InvalidInput)) << terminal.Screen();
  EXPECT_THAT(terminal.Screen(), HasSubstr("Password must not be empty."));
  EXPECT_EQ(terminal.Current().c_lflag, terminal.Initial().c_lflag);
}

TEST_F(PasswordPrompt, AFailingPromptRestoresTheEcho) {
  TerminalSession::Setup setup;
  setup.out = TerminalSession::Output::Full;
  TerminalSession terminal(runner_, LoginWords(), setup);
  std::optional<int> status = terminal.Wait();
  EXPECT_TRUE(ExitedWith(status, ExitStatus::Failure)) << terminal.Screen();
  EXPECT_THAT(terminal.Screen(), HasSubstr("Unhandled exception: "));
  EXPECT_EQ(terminal.Current().c_lflag, terminal.Initial().c_lflag);
  EXPECT_TRUE(fake_.Requests().empty());
}

class EndingSignal : public PasswordPrompt, public ::testing::WithParamInterface<int> {};

// In a sanitizer build the sanitizer has its own handler of these, to which the program's hands
// them on: it reports the signal and exits with 1.
bool SanitizerEnds(int signal) {
#if defined(__SANITIZE_ADDRESS__)
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE;
#else
  (void)signal;
  return false;
#endif
}

TEST_P(EndingSignal, RestoresTheEchoAndEndsTheProgramBySameSignal) {
  TerminalSession terminal(runner_, LoginWords());
  ASSERT_TRUE(terminal.WaitFor("Enter password:")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitForEchoOff()) << terminal.Screen();
  terminal.Signal(GetParam());

  std::optional<int> status = terminal.Wait();
  if (SanitizerEnds(GetParam())) {
    EXPECT_TRUE(ExitedWith(status, 1)) << terminal.Screen();
    EXPECT_THAT(terminal.Screen(), HasSubstr("AddressSanitizer"));
  } else {
    EXPECT_TRUE(KilledBy(status, GetParam())) << terminal.Screen();
  }
  EXPECT_EQ(terminal.Current().c_lflag, terminal.Initial().c_lflag);
  EXPECT_TRUE(fake_.Requests().empty());
  EXPECT_EQ(runner_.ReadFile(ConfigFile()), stored_);
}

std::string SignalName(int signal) {
  if (signal == SIGRTMIN) return "RTMIN";
  if (signal == SIGRTMAX) return "RTMAX";
  return sigabbrev_np(signal);
}

// Every signal whose default ends a program, but SIGKILL, which none can catch; of the real-time
// signals the first and the last.
INSTANTIATE_TEST_SUITE_P(Table, EndingSignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM,
                                           SIGUSR1, SIGUSR2, SIGILL, SIGTRAP, SIGABRT, SIGBUS,
                                           SIGFPE, SIGSEGV, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                           SIGPROF, SIGIO, SIGPWR, SIGSYS, SIGRTMIN, SIGRTMAX),
                         [](const auto& info) { return SignalName(info.param); });

// How a prompt comes to be in a background process group when a kill ends it.
enum class Background {
  StartedThere,       // with "&": turning the echo off stops it at once
  StoppedAndResumed,  // Ctrl+Z, then `bg`, while the shell's line editor has the terminal
  TerminalTakenAway,  // the foreground goes elsewhere while the echo is off
};

std::string BackgroundName(Background background) {
  switch (background) {
    case Background::StartedThere:
      return "StartedThere";
    case Background::StoppedAndResumed:
      return "StoppedAndResumed";
    case Background::TerminalTakenAway:
      break;
  }
  return "TerminalTakenAway";
}

void PrintTo(Background background, std::ostream* os) { *os << BackgroundName(background); }

class BackgroundPrompt : public PasswordPrompt, public ::testing::WithParamInterface<Background> {};

// The terminal is put back, where it still holds the prompt's settings, without the program
// being stopped for it, and the program ends by the signal.
TEST_P(BackgroundPrompt, EndsByTheKillWithTheTerminalPutBack) {
  TerminalSession::Setup setup;
  setup.background = GetParam() == Background::StartedThere;
  TerminalSession terminal(runner_, LoginWords(), setup);
  tcflag_t expected = terminal.Initial().c_lflag;
  if (GetParam() == Background::StartedThere) {
    ASSERT_TRUE(terminal.WaitForStop()) << terminal.Screen();
  } else {
    ASSERT_TRUE(terminal.InForeground());
    ASSERT_TRUE(terminal.WaitFor("Enter password:")) << terminal.Screen();
    ASSERT_TRUE(terminal.WaitForEchoOff()) << terminal.Screen();
  }
  if (GetParam() == Background::StoppedAndResumed) {
    terminal.Type(std::string(1, static_cast<char>(terminal.Initial().c_cc[VSUSP])));
    ASSERT_TRUE(terminal.WaitForStop()) << terminal.Screen();
    ASSERT_TRUE(terminal.ToBackground());
    struct termios editor = terminal.Current();
    editor.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    terminal.SetCurrent(editor);
    expected = editor.c_lflag;
    terminal.Signal(SIGCONT);
    // It reads on, which stops it, and leaves the terminal to the shell.
    ASSERT_TRUE(terminal.WaitForStop()) << terminal.Screen();
    EXPECT_EQ(terminal.Current().c_lflag, expected);
  }
  if (GetParam() == Background::TerminalTakenAway) {
    ASSERT_TRUE(terminal.ToBackground());
  }

  terminal.Signal(SIGTERM);
  terminal.Signal(SIGCONT);  // as a shell's kill does for a stopped job
  std::optional<int> status = terminal.Wait();
  EXPECT_TRUE(KilledBy(status, SIGTERM)) << (status ? *status : -1) << terminal.Screen();
  EXPECT_EQ(terminal.Current().c_lflag, expected);
  EXPECT_TRUE(fake_.Requests().empty());
  EXPECT_EQ(runner_.ReadFile(ConfigFile()), stored_);
}

INSTANTIATE_TEST_SUITE_P(Table, BackgroundPrompt,
                         ::testing::Values(Background::StartedThere, Background::StoppedAndResumed,
                                           Background::TerminalTakenAway),
                         [](const auto& info) { return BackgroundName(info.param); });

TEST_F(PasswordPrompt, AStopGivesTheEchoBackUntilTheProgramGoesOn) {
  fake_.SetReply("/api/token/login", FakeReply(200, TokenValidBetween(-10, 900)));
  TerminalSession terminal(runner_, LoginWords());
  ASSERT_TRUE(terminal.WaitFor("Enter password:")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitForEchoOff()) << terminal.Screen();
  terminal.Signal(SIGTSTP);
  ASSERT_TRUE(terminal.WaitForStop()) << terminal.Screen();
  EXPECT_EQ(terminal.Current().c_lflag, terminal.Initial().c_lflag);

  terminal.Signal(SIGCONT);
  ASSERT_TRUE(terminal.WaitForEchoOff()) << terminal.Screen();
  terminal.Type("after-the-stop\n");
  std::optional<int> status = terminal.Wait();
  EXPECT_TRUE(ExitedWith(status, ExitStatus::Success)) << terminal.Screen();
  EXPECT_THAT(terminal.Screen(), Not(HasSubstr("after-the-stop")));
  ASSERT_EQ(fake_.Requests().size(), 1u);
  EXPECT_EQ(fake_.Requests()[0].body, "\"after-the-stop\"");
  EXPECT_EQ(terminal.Current().c_lflag, terminal.Initial().c_lflag);
}

// A program started with a signal ignored (nohup's SIGHUP) keeps it ignored at the prompt.
TEST_F(PasswordPrompt, AnIgnoredSignalStaysIgnored) {
  fake_.SetReply("/api/token/login", FakeReply(200, TokenValidBetween(-10, 900)));
  TerminalSession::Setup setup;
  setup.ignored_signals = {SIGHUP};
  TerminalSession terminal(runner_, LoginWords(), setup);
  ASSERT_TRUE(terminal.WaitFor("Enter password:")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitForEchoOff()) << terminal.Screen();
  terminal.Signal(SIGHUP);
  terminal.Type("still-here\n");
  std::optional<int> status = terminal.Wait();
  EXPECT_TRUE(ExitedWith(status, ExitStatus::Success)) << terminal.Screen();
  EXPECT_THAT(terminal.Screen(), Not(HasSubstr("still-here")));
  EXPECT_EQ(terminal.Current().c_lflag, terminal.Initial().c_lflag);
}

// `create` asks twice; the echo stays off across both prompts.
class CreatePrompts : public ::testing::Test {
 protected:
  void SetUp() override { program_.Fake().SetReply("/quellmark/createChannel", FakeReply(200)); }

  std::vector<std::string> CreateWords() const {
    return {"create", "garage", "--config", program_.ConfigFile()};
  }

  SignedInProgram program_;
};

TEST_F(CreatePrompts, BothAnswersAreReadLineByLineOrPastedAtOnce) {
  for (int round = 0; round < kRounds; ++round) {
    for (Moment moment : kMoments) {
      for (bool pasted : {false, true}) {
        std::string password = "pw" + std::to_string(round) + "x" +
                               std::to_string(static_cast<int>(moment)) + (pasted ? "p" : "l");
        SCOPED_TRACE(password);
        TerminalSession terminal(program_.Runner(), CreateWords());
        ASSERT_TRUE(Await(terminal, moment, "Choose a password:")) << terminal.Screen();
        if (pasted) {
          terminal.Type(password + "\n" + password + "\n");
        } else {
          terminal.Type(password + "\n");
          ASSERT_TRUE(Await(terminal, moment, "Confirm your password:")) << terminal.Screen();
          terminal.Type(password + "\n");
        }

        std::optional<int> status = terminal.Wait();
        ASSERT_TRUE(ExitedWith(status, ExitStatus::Success)) << terminal.Screen();
        if (moment != Moment::AtStart) {
          EXPECT_THAT(terminal.Screen(), Not(HasSubstr(password))) << terminal.Screen();
        }
        EXPECT_THAT(terminal.Screen(), HasSubstr("Choose a password:\r\n"));
        EXPECT_THAT(terminal.Screen(), HasSubstr("Confirm your password:\r\n"));
        auto creates = program_.RequestsTo("/quellmark/createChannel");
        ASSERT_FALSE(creates.empty());
        EXPECT_EQ(creates.back().query, "name=garage&password=" + password);
        EXPECT_EQ(terminal.Current().c_lflag, terminal.Initial().c_lflag);
      }
    }
  }
}

}  // namespace
}  // namespace Quellmark::Testing

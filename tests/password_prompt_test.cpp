// The password prompts on a pseudo-terminal: a typed password is never echoed, whenever it is
// typed or pasted, no typed input is thrown away, the prompt still shows, and the terminal gets
// its echo back on every way out: a normal end, a failure, a signal that ends the program, and
// while a stop signal holds it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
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

TEST_P(EndingSignal, RestoresTheEchoAndEndsTheProgramBySameSignal) {
  TerminalSession terminal(runner_, LoginWords());
  ASSERT_TRUE(terminal.WaitFor("Enter password:")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitForEchoOff()) << terminal.Screen();
  terminal.Signal(GetParam());

  std::optional<int> status = terminal.Wait();
  EXPECT_TRUE(KilledBy(status, GetParam())) << terminal.Screen();
  EXPECT_EQ(terminal.Current().c_lflag, terminal.Initial().c_lflag);
  EXPECT_TRUE(fake_.Requests().empty());
  EXPECT_EQ(runner_.ReadFile(ConfigFile()), stored_);
}

INSTANTIATE_TEST_SUITE_P(Table, EndingSignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM,
                                           SIGUSR1, SIGUSR2),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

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

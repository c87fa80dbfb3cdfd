// The `login` password prompt on a pseudo-terminal: the typed password is not echoed, the prompt
// still shows, and the terminal gets its echo back, also when an interrupt ends the process.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_services.h"
#include "support/program_runner.h"
#include "support/tokens.h"

namespace Quellmark::Testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Only a guard against a hung program; no test depends on how fast anything happens.
constexpr auto kPatience = std::chrono::seconds(30);

// The program started with a pseudo-terminal as its standard input, output and error.
class TerminalSession {
 public:
  TerminalSession(const ProgramRunner& runner, const std::vector<std::string>& args) {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    struct termios settings {};
    ::tcgetattr(slave_, &settings);
    settings.c_lflag |= ECHO | ICANON;
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHONL);
    ::tcsetattr(slave_, TCSANOW, &settings);
    ::tcgetattr(slave_, &initial_);

    std::vector<std::string> env_text = runner.Environment();
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{QUELLMARK_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::setsid();
      ::dup2(slave_, 0);
      ::dup2(slave_, 1);
      ::dup2(slave_, 2);
      if (::chdir(runner.Home().c_str()) != 0) ::_exit(127);
      ::signal(SIGINT, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(argv_text[0].c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }

  ~TerminalSession() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
  }

  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  const struct termios& Initial() const { return initial_; }
  struct termios Current() const {
    struct termios now {};
    ::tcgetattr(slave_, &now);
    return now;
  }
  bool EchoOn() const { return (Current().c_lflag & ECHO) != 0; }

  // What the terminal has shown so far.
  const std::string& Screen() const { return screen_; }

  // Reads the terminal until `text` shows.
  bool WaitFor(const std::string& text) {
    return Until([&] { return screen_.find(text) != std::string::npos; });
  }
  bool WaitForEchoOff() {
    return Until([&] { return !EchoOn(); });
  }

  void Type(const std::string& text) {
    if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write to the terminal failed");
    }
  }

  void Signal(int signal) { ::kill(pid_, signal); }

  // Waits for the program to end and reads what it left on the terminal.
  std::optional<int> Wait() {
    Until([&] {
      int wstatus = 0;
      if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) status_ = wstatus;
      return status_.has_value();
    });
    Drain(0);
    return status_;
  }

 private:
  template <typename Done>
  bool Until(Done done) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Drain(20);
    }
    return true;
  }

  void Drain(int wait_ms) {
    pollfd fd{master_, POLLIN, 0};
    while (::poll(&fd, 1, wait_ms) > 0 && (fd.revents & POLLIN) != 0) {
      char buffer[4096];
      ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) return;
      screen_.append(buffer, static_cast<std::size_t>(got));
      wait_ms = 0;
    }
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  struct termios initial_ {};
  std::optional<int> status_;
  std::string screen_;
};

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

}  // namespace
}  // namespace Quellmark::Testing

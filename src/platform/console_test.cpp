#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace Quellmark::Platform {
namespace {

struct Visible {
  std::string text;
  std::string shown;
};

TEST(AppendVisible, ShowsControlCharactersAndKeepsEverythingElse) {
  const std::vector<Visible> cases = {
      {"", ""},
      {"plain text", "plain text"},
      // Tab and line feed stay; so do characters whose UTF-8 holds bytes 0x80 to 0x9F.
      {"a\tb\nc", "a\tb\nc"},
      {"\xE2\x82\xAC \xC3\xA4 \xF0\x9F\x98\x80", "\xE2\x82\xAC \xC3\xA4 \xF0\x9F\x98\x80"},
      {"\xC2\xA0\xC2\xBF", "\xC2\xA0\xC2\xBF"},  // U+00A0 and U+00BF are no controls
      {std::string(1, '\0'), "^@"},
      {"\x01\x07\x08\x0B\x0C\r\x1B\x1F", "^A^G^H^K^L^M^[^_"},
      {"\x7F", "^?"},
      {"\xC2\x80\xC2\x9B\xC2\x9F", "M-^@M-^[M-^_"},
      {"\x1B]0;title\x07", "^[]0;title^G"},
      {"\x1B]52;c;Y2xpcA==\x07", "^[]52;c;Y2xpcA==^G"},
      {"x\x1B[2Jy\r\n", "x^[[2Jy^M\n"},
      {"end\xC2", "end\xC2"},  // a cut sequence is not a control
  };
  for (const Visible& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    std::string out = "kept:";
    AppendVisible(out, c.text);
    EXPECT_EQ(out, "kept:" + c.shown);
  }
}

// Records each write as it came; the streams are terminals as asked.
class RecordingConsole : public Console {
 public:
  RecordingConsole(bool out_terminal, bool err_terminal)
      : out_terminal_(out_terminal), err_terminal_(err_terminal) {}
  void WriteOut(std::string_view text) override { out.emplace_back(text); }
  void WriteErr(std::string_view text) override { err.emplace_back(text); }
  std::vector<std::optional<std::string>> ReadPasswords(
      const std::vector<std::string_view>& prompts) override {
    return std::vector<std::optional<std::string>>(prompts.size());
  }
  bool IsOutputTerminal() const override { return out_terminal_; }
  bool IsErrorTerminal() const override { return err_terminal_; }
  void SetOutColor(ConsoleColor) override {}
  void SetErrColor(ConsoleColor) override {}
  void Flush() override {}

  std::vector<std::string> out, err;

 private:
  bool out_terminal_, err_terminal_;
};

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += part;
  return text;
}

TEST(ConsoleUntrustedText, IsEscapedOnlyOnTheStreamThatIsATerminal) {
  RecordingConsole out_terminal(true, false);
  out_terminal.WriteUntrustedLine("own\x1B[1m ", "theirs\x1B[2J");
  out_terminal.WriteUntrustedErrorLine("theirs\x1B[2J");
  EXPECT_EQ(Joined(out_terminal.out), "own\x1B[1m theirs^[[2J\n");
  EXPECT_EQ(out_terminal.err, std::vector<std::string>{"theirs\x1B[2J\n"});

  RecordingConsole err_terminal(false, true);
  err_terminal.WriteUntrustedLine("own ", "theirs\x1B[2J");
  err_terminal.WriteUntrustedErrorLine("line one\x07\nline two");
  EXPECT_EQ(Joined(err_terminal.out), "own theirs\x1B[2J\n");
  // One line to standard error is one write.
  EXPECT_EQ(err_terminal.err, std::vector<std::string>{"line one^G\nline two\n"});
}

// A fault of the program's own code while the echo is off at a prompt: the echo comes back, and
// the fault then ends the process as it would without the prompt, with its own context: by
// SIGSEGV, or in a sanitizer build by the sanitizer's report of the faulting address.
TEST(ConsolePrompt, AFaultAtThePromptRestoresTheEchoAndEndsByThatFault) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  struct termios initial {};
  ::tcgetattr(terminal, &initial);
  initial.c_lflag |= ECHO;
  ::tcsetattr(terminal, TCSANOW, &initial);
  int err[2];
  ASSERT_EQ(::pipe(err), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(terminal, STDIN_FILENO);
    ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    struct rlimit no_core {};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::thread faulting([] {
      struct termios now {};
      while (::tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & ECHO) != 0) ::usleep(1000);
      volatile std::uintptr_t address = 0x1234;
      *reinterpret_cast<volatile int*>(address) = 1;
    });
    Console::Standard().ReadPasswords({"Password:"});  // nobody answers
    ::_exit(0);
  }
  ::close(err[1]);
  std::string report;
  for (;;) {
    pollfd fd{err[0], POLLIN, 0};
    if (::poll(&fd, 1, 30'000) <= 0) break;  // only a guard against a hang
    char buffer[4096];
    ssize_t got = ::read(err[0], buffer, sizeof buffer);
    if (got <= 0) break;
    report.append(buffer, static_cast<std::size_t>(got));
  }
  ::kill(child, SIGKILL);  // if it hung
  int status = 0;
  ::waitpid(child, &status, 0);

  struct termios after {};
  ::tcgetattr(terminal, &after);
  EXPECT_EQ(after.c_lflag, initial.c_lflag);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(report.find("SEGV on unknown address 0x000000001234"), std::string::npos) << report;
#else
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status << report;
#endif
  for (int fd : {err[0], terminal, master}) ::close(fd);
}

}  // namespace
}  // namespace Quellmark::Platform

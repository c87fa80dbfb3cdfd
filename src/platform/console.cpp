#include "platform/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/utf8.h"

namespace Quellmark::Platform {

void AppendVisible(std::string& out, std::string_view text) {
  std::size_t done = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    auto c = static_cast<unsigned char>(text[at]);
    bool c1 = false;
    if (c == 0xC2 && at + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[at + 1]);
      c1 = next >= 0x80 && next <= 0x9F;
    }
    bool c0 = (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
    if (!c0 && !c1) continue;
    out.append(text, done, at - done);
    if (c1) {
      out += "M-";
      c = static_cast<unsigned char>(text[++at]) - 0x80;
    }
    out += '^';
    out += static_cast<char>(c ^ 0x40);
    done = at + 1;
  }
  out.append(text, done);
}

void Console::WriteOutUntrusted(std::string_view text) {
  if (!IsOutputTerminal()) return WriteOut(text);
  std::string shown;
  AppendVisible(shown, text);
  WriteOut(shown);
}

void Console::WriteErrUntrusted(std::string_view text) {
  if (!IsErrorTerminal()) return WriteErr(text);
  std::string shown;
  AppendVisible(shown, text);
  WriteErr(shown);
}

namespace {

std::string WithLineEnd(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  return text;
}

}  // namespace

void Console::WriteLine(std::string_view line) { WriteOut(WithLineEnd(line)); }

void Console::WriteErrorLine(std::string_view line) { WriteErr(WithLineEnd(line)); }

void Console::WriteUntrustedLine(std::string_view own, std::string_view untrusted) {
  WriteOut(own);
  WriteOutUntrusted(untrusted);
  WriteOut("\n");
}

void Console::WriteUntrustedErrorLine(std::string_view untrusted) {
  WriteErrUntrusted(WithLineEnd(untrusted));
}

namespace {

void WriteAll(int fd, std::string_view text, const char* stream) {
  if (!FileSystem::WriteAll(fd, text)) {
    FileSystem::RaiseIoError(std::string("Cannot write to ") + stream, errno);
  }
}

const char* ColorCode(ConsoleColor color) {
  switch (color) {
    case ConsoleColor::Red:
      return "\x1b[91m";
    case ConsoleColor::BrightBlue:
      return "\x1b[94m";
    case ConsoleColor::Default:
      break;
  }
  return "\x1b[39m";
}

// A standard stream that was closed gets a descriptor that fails every write (or read) as the
// closed one would, so that no file or socket opened later takes its number and receives the
// console's text.
void HoldClosedStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

// Echo off on a terminal standard input. What the signal handlers need lives in globals, which
// are set before any handler is installed; the handlers make only async-signal-safe calls.
struct termios g_saved_termios;  // as it was: put back on every way out
struct termios g_quiet_termios;  // without echo
volatile std::sig_atomic_t g_echo_off = 0;

// Signals whose default ends the process; each restores the echo, then ends the process by the
// same signal with the disposition it had before.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                  SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
struct sigaction g_previous_ending[std::size(kEndingSignals)];
bool g_ending_installed[std::size(kEndingSignals)];
struct sigaction g_previous_stop, g_previous_continue;
struct sigaction g_stop_action;
bool g_stop_installed = false;

void EchoBack() { ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios); }

// Only in the foreground: a background process that changes the terminal is stopped for it.
void EchoOffAgain() {
  pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
  if (foreground == -1 || foreground == ::getpgrp()) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_quiet_termios);
  }
}

// Sends `signal` to the process and lets it through at once: the process ends or stops here.
void Deliver(int signal) {
  ::raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

void EndWithEchoBack(int signal) {
  int saved_errno = errno;
  if (g_echo_off) EchoBack();
  g_echo_off = 0;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] == signal) ::sigaction(signal, &g_previous_ending[i], nullptr);
  }
  Deliver(signal);
  errno = saved_errno;
}

void StopWithEchoBack(int) {
  int saved_errno = errno;
  bool echo_off = g_echo_off;
  if (echo_off) EchoBack();
  ::sigaction(SIGTSTP, &g_previous_stop, nullptr);
  Deliver(SIGTSTP);
  // Continued, or the stop was dropped (an orphaned process group is never stopped).
  ::sigaction(SIGTSTP, &g_stop_action, nullptr);
  if (echo_off && g_echo_off) EchoOffAgain();
  errno = saved_errno;
}

void EchoOffOnContinue(int) {
  int saved_errno = errno;
  if (g_echo_off) EchoOffAgain();
  errno = saved_errno;
}

bool IsIgnored(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Echo off on standard input for its lifetime, when standard input is a terminal. A signal that
// the process ignores stays ignored.
class HiddenInput {
 public:
  HiddenInput() {
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &g_saved_termios) != 0) return;
    active_ = true;
    g_quiet_termios = g_saved_termios;
    g_quiet_termios.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    g_quiet_termios.c_lflag |= ECHONL;  // the typed line stays hidden, its Enter still shows

    struct sigaction ending {};
    ending.sa_handler = EndWithEchoBack;
    ending.sa_flags = SA_RESTART;
    sigemptyset(&ending.sa_mask);
    for (int signal : kEndingSignals) sigaddset(&ending.sa_mask, signal);
    sigaddset(&ending.sa_mask, SIGTSTP);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      g_ending_installed[i] = !IsIgnored(kEndingSignals[i]) &&
                              ::sigaction(kEndingSignals[i], &ending, &g_previous_ending[i]) == 0;
    }
    g_stop_action = ending;
    g_stop_action.sa_handler = StopWithEchoBack;
    g_stop_installed =
        !IsIgnored(SIGTSTP) && ::sigaction(SIGTSTP, &g_stop_action, &g_previous_stop) == 0;
    struct sigaction resume = ending;
    resume.sa_handler = EchoOffOnContinue;
    ::sigaction(SIGCONT, &resume, &g_previous_continue);

    g_echo_off = 1;
    // TCSANOW: input typed before or while the prompt shows is kept for the read.
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_quiet_termios);
  }

  ~HiddenInput() {
    if (!active_) return;
    sigset_t all, before;
    sigemptyset(&all);
    for (int signal : kEndingSignals) sigaddset(&all, signal);
    sigaddset(&all, SIGTSTP);
    sigaddset(&all, SIGCONT);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    EchoBack();
    g_echo_off = 0;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      if (g_ending_installed[i]) ::sigaction(kEndingSignals[i], &g_previous_ending[i], nullptr);
    }
    if (g_stop_installed) ::sigaction(SIGTSTP, &g_previous_stop, nullptr);
    ::sigaction(SIGCONT, &g_previous_continue, nullptr);
    // A signal that came meanwhile now meets the disposition the process had before.
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
  }

  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

 private:
  bool active_ = false;
};

class StandardConsole final : public Console {
 public:
  StandardConsole() {
    HoldClosedStandardStreams();
    out_is_terminal_ = ::isatty(STDOUT_FILENO) == 1;
    err_is_terminal_ = ::isatty(STDERR_FILENO) == 1;
    // Room for a block and the text that completes it: a listing never grows the buffer.
    out_.reserve(2 * kFlushThreshold);
  }
  ~StandardConsole() override {
    try {
      Flush();
    } catch (...) {
    }
  }

  void WriteOut(std::string_view text) override {
    out_.append(text);
    if (out_.size() >= kFlushThreshold) Flush();
  }

  void WriteOutUntrusted(std::string_view text) override {
    if (out_is_terminal_) {
      AppendVisible(out_, text);
    } else {
      out_.append(text);
    }
    if (out_.size() >= kFlushThreshold) Flush();
  }

  void WriteErr(std::string_view text) override {
    Flush();
    WriteAll(STDERR_FILENO, text, "standard error");
  }

  std::vector<std::optional<std::string>> ReadPasswords(
      const std::vector<std::string_view>& prompts) override {
    Flush();
    HiddenInput hidden;  // before the first prompt shows
    std::vector<std::optional<std::string>> lines;
    for (std::string_view prompt : prompts) {
      WriteLine(prompt);
      Flush();
      lines.push_back(ReadRawLine());
    }
    return lines;
  }

  bool IsOutputTerminal() const override { return out_is_terminal_; }
  bool IsErrorTerminal() const override { return err_is_terminal_; }

  void SetOutColor(ConsoleColor color) override {
    if (out_is_terminal_) WriteOut(ColorCode(color));
  }

  void SetErrColor(ConsoleColor color) override {
    if (err_is_terminal_) WriteErr(ColorCode(color));
  }

  void Flush() override {
    if (out_.empty()) return;
    // Emptied whether the write succeeds or not, and kept at its size for the next block: a long
    // listing fills the same memory again instead of new memory for each block.
    struct Emptied {
      std::string& text;
      ~Emptied() { text.clear(); }
    } emptied{out_};
    WriteAll(STDOUT_FILENO, out_, "standard output");
  }

 private:
  // Large enough to cost few writes, small enough to stay in the processor's cache.
  static constexpr std::size_t kFlushThreshold = 64 * 1024;

  // Bytes up to the next line feed; a CR before it is part of the terminator.
  std::optional<std::string> ReadRawLine() {
    std::string line;
    for (;;) {
      if (in_at_ == in_.size()) {
        if (in_ended_) break;
        Fill();
        continue;
      }
      char c = in_[in_at_++];
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        CheckLength(line);
        return ToWellFormedUtf8(line);
      }
      // One byte over the bound may still be the CR of a CR LF.
      if (line.size() > kMaxInputLine) CheckLength(line);
      line += c;
    }
    CheckLength(line);
    if (line.empty()) return std::nullopt;
    return ToWellFormedUtf8(line);
  }

  static void CheckLength(const std::string& line) {
    if (line.size() <= kMaxInputLine) return;
    throw IoError("A line on standard input is longer than " + std::to_string(kMaxInputLine) +
                  " bytes.");
  }

  void Fill() {
    in_.resize(4096);
    in_at_ = 0;
    long n = FileSystem::ReadSome(STDIN_FILENO, in_);
    if (n < 0) FileSystem::RaiseIoError("Cannot read standard input", errno);
    in_.resize(static_cast<std::size_t>(n));
    if (n == 0) in_ended_ = true;
  }

  bool out_is_terminal_ = false;
  bool err_is_terminal_ = false;
  std::string out_;
  std::string in_;
  std::size_t in_at_ = 0;
  bool in_ended_ = false;
};

}  // namespace

Console& Console::Standard() {
  static StandardConsole console;
  return console;
}

}  // namespace Quellmark::Platform

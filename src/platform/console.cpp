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

// Every catchable signal whose default ends the process (SIGKILL cannot be caught), with the
// real-time signals SIGRTMIN..SIGRTMAX, which are known only at run time. Each restores the echo,
// then ends the process by the same signal with the disposition it had before.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                  SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                  SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                  SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
sigset_t g_ending;
struct sigaction g_previous[NSIG];
bool g_installed[NSIG];
struct sigaction g_stop_action;

sigset_t EndingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : kEndingSignals) sigaddset(&signals, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&signals, signal);
  return signals;
}

// Only while the terminal holds what the prompt set: a terminal that another program took over
// meanwhile (the prompt stopped, or left in the background) keeps that program's settings.
void EchoBack() {
  struct termios now {};
  if (::tcgetattr(STDIN_FILENO, &now) == 0 && now.c_lflag == g_quiet_termios.c_lflag) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  }
}

// Only in the foreground: from the background it would change the terminal under the program
// that holds it now.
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

// A fault of the running code, which comes back when the handler returns, as the faulting
// instruction runs again: it then meets the disposition it had before with its own context, so
// that a core or a sanitizer's report shows the fault and not this handler. Only the kernel sends
// a positive code; a memory error reported "action optional" is no fault of the code.
bool IsFault(int signal, const siginfo_t* info) {
  bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
  return fault && info != nullptr && info->si_code > 0 &&
         !(signal == SIGBUS && info->si_code == BUS_MCEERR_AO);
}

// The handlers run with SIGTTOU blocked, so that restoring the terminal from a background process
// group goes through instead of stopping the process.
void EndWithEchoBack(int signal, siginfo_t* info, void*) {
  int saved_errno = errno;
  if (g_echo_off) EchoBack();
  g_echo_off = 0;
  ::sigaction(signal, &g_previous[signal], nullptr);
  if (!IsFault(signal, info)) Deliver(signal);
  errno = saved_errno;
}

void StopWithEchoBack(int) {
  int saved_errno = errno;
  bool echo_off = g_echo_off;
  if (echo_off) EchoBack();
  ::sigaction(SIGTSTP, &g_previous[SIGTSTP], nullptr);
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

// The signals that the handlers hold off while they run, and the destructor while it restores.
sigset_t HeldSignals() {
  sigset_t held = g_ending;
  for (int signal : {SIGTSTP, SIGCONT, SIGTTOU}) sigaddset(&held, signal);
  return held;
}

void Install(int signal, const struct sigaction& action) {
  g_installed[signal] = ::sigaction(signal, &action, &g_previous[signal]) == 0;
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
    g_ending = EndingSignals();

    struct sigaction ending {};
    ending.sa_sigaction = EndWithEchoBack;
    // On the alternate stack where one is set up (a sanitizer's), so that an overflowing stack
    // still reaches the handler.
    ending.sa_flags = SA_RESTART | SA_SIGINFO | SA_ONSTACK;
    ending.sa_mask = HeldSignals();
    for (int signal = 1; signal < NSIG; ++signal) {
      if (sigismember(&g_ending, signal) == 1 && !IsIgnored(signal)) Install(signal, ending);
    }
    g_stop_action = {};
    g_stop_action.sa_handler = StopWithEchoBack;
    g_stop_action.sa_flags = SA_RESTART;
    g_stop_action.sa_mask = ending.sa_mask;
    if (!IsIgnored(SIGTSTP)) Install(SIGTSTP, g_stop_action);
    struct sigaction resume = g_stop_action;
    resume.sa_handler = EchoOffOnContinue;
    Install(SIGCONT, resume);

    g_echo_off = 1;
    // TCSANOW: input typed before or while the prompt shows is kept for the read.
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_quiet_termios);
  }

  ~HiddenInput() {
    if (!active_) return;
    sigset_t held = HeldSignals(), before;
    ::sigprocmask(SIG_BLOCK, &held, &before);
    EchoBack();
    g_echo_off = 0;
    for (int signal = 1; signal < NSIG; ++signal) {
      if (g_installed[signal]) ::sigaction(signal, &g_previous[signal], nullptr);
      g_installed[signal] = false;
    }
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

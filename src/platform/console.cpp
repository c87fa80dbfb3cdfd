#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/error.h"
#include "platform/utf8.h"

namespace Quellmark::Platform {

void Console::WriteLine(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  WriteOut(text);
}

void Console::WriteErrorLine(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  WriteErr(text);
}

namespace {

void WriteAll(int fd, std::string_view text, const char* stream) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(std::string("Cannot write to ") + stream + ": " + std::strerror(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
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

// The terminal settings to put back if a signal ends the process while echo is off.
struct termios g_saved_termios;
volatile std::sig_atomic_t g_echo_off = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreEchoAndReraise(int signal) {
  if (g_echo_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  g_echo_off = 0;
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

class StandardConsole final : public Console {
 public:
  StandardConsole() : out_is_terminal_(::isatty(STDOUT_FILENO) == 1) {}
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

  void WriteErr(std::string_view text) override {
    Flush();
    WriteAll(STDERR_FILENO, text, "standard error");
  }

  std::optional<std::string> ReadLine() override {
    Flush();
    return ReadRawLine();
  }

  std::optional<std::string> ReadPassword() override {
    Flush();
    struct termios saved;
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &saved) != 0) return ReadRawLine();

    struct sigaction previous[std::size(kEndingSignals)];
    struct sigaction restore {};
    restore.sa_handler = RestoreEchoAndReraise;
    sigemptyset(&restore.sa_mask);
    g_saved_termios = saved;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &restore, &previous[i]);
    }
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the typed line stays hidden, its Enter still moves the cursor
    g_echo_off = 1;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);

    struct Restore {
      const struct termios& saved;
      struct sigaction* previous;
      ~Restore() {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        g_echo_off = 0;
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
          ::sigaction(kEndingSignals[i], &previous[i], nullptr);
        }
      }
    } restore_on_exit{saved, previous};
    return ReadRawLine();
  }

  bool IsOutputTerminal() const override { return out_is_terminal_; }

  void SetOutColor(ConsoleColor color) override {
    if (out_is_terminal_) WriteOut(ColorCode(color));
  }

  void SetErrColor(ConsoleColor color) override {
    if (out_is_terminal_) WriteErr(ColorCode(color));
  }

  void Flush() override {
    if (out_.empty()) return;
    std::string pending;
    pending.swap(out_);
    WriteAll(STDOUT_FILENO, pending, "standard output");
  }

 private:
  static constexpr std::size_t kFlushThreshold = 1 << 20;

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
        return ToWellFormedUtf8(line);
      }
      line += c;
    }
    if (line.empty()) return std::nullopt;
    return ToWellFormedUtf8(line);
  }

  void Fill() {
    in_.resize(4096);
    in_at_ = 0;
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, in_.data(), in_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw IoError(std::string("Cannot read standard input: ") + std::strerror(errno));
      in_.resize(static_cast<std::size_t>(n));
      if (n == 0) in_ended_ = true;
      return;
    }
  }

  bool out_is_terminal_;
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

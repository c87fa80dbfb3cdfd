#pragma once

#include <sys/types.h>
#include <termios.h>

#include <optional>
#include <string>
#include <vector>

#include "support/program_runner.h"

namespace Quellmark::Testing {

// The program started with a pseudo-terminal as the chosen standard streams; an input that is
// not the terminal is /dev/null. The program runs in a process group of its own, inside the
// test's session, so that a stop signal stops it; the signals it could meet are at their
// defaults unless ignored on purpose, and it dumps no core.
class TerminalSession {
 public:
  enum class Output {
    Terminal,
    Pipe,  // whose bytes are kept: Out(), Err()
    Full,  // /dev/full: every write fails
  };
  struct Setup {
    bool in_terminal = true;
    Output out = Output::Terminal;
    Output err = Output::Terminal;
    std::vector<int> ignored_signals;
  };

  TerminalSession(const ProgramRunner& runner, const std::vector<std::string>& args);
  TerminalSession(const ProgramRunner& runner, const std::vector<std::string>& args,
                  const Setup& setup);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  const struct termios& Initial() const { return initial_; }
  struct termios Current() const;
  bool EchoOn() const { return (Current().c_lflag & ECHO) != 0; }

  // What the terminal has shown so far, and what the pipes received.
  const std::string& Screen() const { return screen_; }
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

  // Each reads the terminal and the pipes until its condition holds; false after a long time.
  bool WaitFor(const std::string& text);
  bool WaitForEchoOff();
  bool WaitForEchoOn();
  bool WaitForStop();  // the program was stopped by a signal

  void Type(const std::string& text);
  void Signal(int signal);

  // Waits for the program to end and reads what it left; the wait status, nullopt when it never
  // ended.
  std::optional<int> Wait();

 private:
  template <typename Done>
  bool Until(Done done);
  void Drain(int wait_ms);

  int master_ = -1;
  int slave_ = -1;
  int out_pipe_ = -1;
  int err_pipe_ = -1;
  pid_t pid_ = -1;
  struct termios initial_ {};
  std::optional<int> status_;
  std::string screen_;
  std::string out_;
  std::string err_;
};

// Whether a wait status is a normal end with that 8-bit status, or an end by that signal.
bool ExitedWith(const std::optional<int>& wait_status, int status);
inline bool ExitedWith(const std::optional<int>& wait_status, ExitStatus status) {
  return ExitedWith(wait_status, Exited(status));
}
bool KilledBy(const std::optional<int>& wait_status, int signal);

}  // namespace Quellmark::Testing

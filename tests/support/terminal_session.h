#pragma once

#include <sys/types.h>
#include <termios.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "support/program_runner.h"

namespace Quellmark::Testing {

// The program started with a pseudo-terminal as the chosen standard streams; an input that is
// not the terminal is /dev/null. As under a job-control shell, the terminal is the controlling
// terminal of a session whose leader (a small shell of the harness) starts the program in a
// process group of its own, in the foreground or, like "&", in the background, and moves the
// foreground only when told to. So the terminal's keys signal the program, a stop signal stops
// it, and a background program that changes the terminal meets SIGTTOU. The signals that the
// program could meet are at their defaults unless ignored on purpose, and it dumps no core.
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
    bool background = false;  // started as with "&": the shell keeps the foreground
  };

  TerminalSession(const ProgramRunner& runner, const std::vector<std::string>& args);
  TerminalSession(const ProgramRunner& runner, const std::vector<std::string>& args,
                  const Setup& setup);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  const struct termios& Initial() const { return initial_; }
  struct termios Current() const;
  // Changes the terminal as the program in the foreground would.
  void SetCurrent(const struct termios& settings);
  bool EchoOn() const { return (Current().c_lflag & ECHO) != 0; }

  // What the terminal has shown so far, and what the pipes received.
  const std::string& Screen() const { return screen_; }
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

  // Each reads the terminal and the pipes until its condition holds; false after a long time.
  bool WaitFor(const std::string& text);
  bool WaitForEchoOff();
  bool WaitForEchoOn();
  // The program was stopped by a signal since the last stop waited for; false when it ended.
  bool WaitForStop();

  void Type(const std::string& text);
  void Signal(int signal);

  // The shell gives the terminal's foreground to the program (as `fg` does, without its SIGCONT)
  // or takes it back (as when a job stops); true once it is done.
  bool ToForeground();
  bool ToBackground();
  bool InForeground() const;

  // Waits for the program to end, or to stop, and reads what it left; the wait status of that
  // end or stop, nullopt when neither came.
  std::optional<int> Wait();

 private:
  template <typename Done>
  bool Until(Done done);
  void Drain(int wait_ms);
  // The next of the program's changes (stopped, continued, ended) that `wanted` accepts, or its
  // end; the changes before it are passed over.
  template <typename Wanted>
  std::optional<int> NextChange(Wanted wanted);
  bool MoveForeground(char command, bool to_program);

  int master_ = -1;
  int slave_ = -1;
  int out_pipe_ = -1;
  int err_pipe_ = -1;
  int changes_pipe_ = -1;   // from the shell: the program's pid, then its wait statuses
  int commands_pipe_ = -1;  // to the shell: 'f' or 'b'
  pid_t shell_ = -1;
  pid_t pid_ = -1;
  struct termios initial_ {};
  std::optional<int> status_;
  std::string changes_bytes_;
  std::deque<int> changes_;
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

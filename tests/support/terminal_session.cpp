#include "support/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace Quellmark::Testing {

namespace {

// Only a guard against a hung program; no test depends on how fast anything happens.
constexpr auto kPatience = std::chrono::seconds(30);

// What the forked processes below use: they are children of a process with threads, so they
// make system calls only and allocate nothing.
struct Ends {
  int slave;
  int out_pipe;
  int err_pipe;
  int changes;
  int commands;
};

[[noreturn]] void StartProgram(const Ends& ends, const TerminalSession::Setup& setup,
                               const ProgramLaunch& launch) {
  ::setpgid(0, 0);
  // Before the exec, so that the program finds itself where it belongs from its first step.
  if (!setup.background) ::tcsetpgrp(ends.slave, ::getpid());
  ::dup2(setup.in_terminal ? ends.slave : ::open("/dev/null", O_RDONLY), 0);
  auto output = [&](TerminalSession::Output kind, int pipe_end) {
    switch (kind) {
      case TerminalSession::Output::Terminal:
        return ends.slave;
      case TerminalSession::Output::Pipe:
        return pipe_end;
      case TerminalSession::Output::Full:
        break;
    }
    return ::open("/dev/full", O_WRONLY);
  };
  ::dup2(output(setup.out, ends.out_pipe), 1);
  ::dup2(output(setup.err, ends.err_pipe), 2);
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  for (int signal : setup.ignored_signals) ::signal(signal, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  launch.Exec();
}

void Report(int fd, int value) {
  if (::write(fd, &value, sizeof value) != sizeof value) {
    // The test has gone; the program is killed with the shell's session.
  }
}

// Closes every descriptor above the standard ones but `kept`: a copy left open here of a socket
// of the test would keep its peer from seeing it closed.
void CloseAllBut(std::array<int, 3> kept) {
  std::sort(kept.begin(), kept.end());
  unsigned from = 3;
  for (int fd : kept) {
    if (fd < static_cast<int>(from)) continue;
    if (fd > static_cast<int>(from)) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0U, 0);
}

// The session leader: the terminal becomes its controlling terminal, it starts the program, moves
// the foreground when told to, and reports the program's pid and then each change of its state.
[[noreturn]] void RunShell(const Ends& ends, const TerminalSession::Setup& setup,
                           const ProgramLaunch& launch) {
  if (::setsid() < 0 || ::ioctl(ends.slave, TIOCSCTTY, 0) != 0) ::_exit(125);
  // A shell moves the foreground from either group.
  ::signal(SIGTTOU, SIG_IGN);
  pid_t program = ::fork();
  if (program < 0) ::_exit(125);
  if (program == 0) StartProgram(ends, setup, launch);
  CloseAllBut({ends.slave, ends.changes, ends.commands});
  ::setpgid(program, program);
  if (!setup.background) ::tcsetpgrp(ends.slave, program);
  Report(ends.changes, program);
  int commands = ends.commands;
  for (;;) {
    pollfd fd{commands, POLLIN, 0};
    if (::poll(&fd, 1, 5) > 0) {
      char command = 0;
      if (::read(commands, &command, 1) == 1) {
        ::tcsetpgrp(ends.slave, command == 'f' ? program : ::getpgrp());
      } else {
        // The test is done with the program.
        ::kill(program, SIGKILL);
        commands = -1;
      }
    }
    int wstatus = 0;
    if (::waitpid(program, &wstatus, WNOHANG | WUNTRACED | WCONTINUED) == program) {
      Report(ends.changes, wstatus);
      if (WIFEXITED(wstatus) || WIFSIGNALED(wstatus)) ::_exit(0);
    }
  }
}

bool IsEnd(int wait_status) { return WIFEXITED(wait_status) || WIFSIGNALED(wait_status); }

}  // namespace

TerminalSession::TerminalSession(const ProgramRunner& runner, const std::vector<std::string>& args)
    : TerminalSession(runner, args, Setup{}) {}

TerminalSession::TerminalSession(const ProgramRunner& runner, const std::vector<std::string>& args,
                                 const Setup& setup) {
  if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  struct termios settings {};
  ::tcgetattr(slave_, &settings);
  settings.c_lflag |= ECHO | ICANON | ISIG;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHONL | TOSTOP);
  ::tcsetattr(slave_, TCSANOW, &settings);
  ::tcgetattr(slave_, &initial_);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int changes[2] = {-1, -1};
  int commands[2] = {-1, -1};
  if ((setup.out == Output::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (setup.err == Output::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) ||
      ::pipe2(changes, O_CLOEXEC) != 0 || ::pipe2(commands, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }

  ProgramLaunch launch(runner, args);
  shell_ = ::fork();
  if (shell_ < 0) throw std::runtime_error("fork failed");
  if (shell_ == 0)
    RunShell({slave_, out_pipe[1], err_pipe[1], changes[1], commands[0]}, setup, launch);
  for (int end : {out_pipe[1], err_pipe[1], changes[1], commands[0]}) {
    if (end >= 0) ::close(end);
  }
  out_pipe_ = out_pipe[0];
  err_pipe_ = err_pipe[0];
  changes_pipe_ = changes[0];
  commands_pipe_ = commands[1];
  if (!Until([&] { return pid_ > 0; })) throw std::runtime_error("the shell started no program");
}

TerminalSession::~TerminalSession() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
  // Without commands the shell kills the program too, and ends once it has ended.
  if (commands_pipe_ >= 0) ::close(commands_pipe_);
  if (shell_ > 0) {
    while (::waitpid(shell_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (int fd : {master_, slave_, out_pipe_, err_pipe_, changes_pipe_}) {
    if (fd >= 0) ::close(fd);
  }
}

struct termios TerminalSession::Current() const {
  struct termios now {};
  ::tcgetattr(slave_, &now);
  return now;
}

void TerminalSession::SetCurrent(const struct termios& settings) {
  ::tcsetattr(slave_, TCSANOW, &settings);
}

bool TerminalSession::WaitFor(const std::string& text) {
  return Until([&] { return screen_.find(text) != std::string::npos; });
}

bool TerminalSession::WaitForEchoOff() {
  return Until([&] { return !EchoOn(); });
}

bool TerminalSession::WaitForEchoOn() {
  return Until([&] { return EchoOn(); });
}

bool TerminalSession::WaitForStop() {
  std::optional<int> change = NextChange([](int change) { return WIFSTOPPED(change); });
  return change && WIFSTOPPED(*change);
}

void TerminalSession::Type(const std::string& text) {
  if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("write to the terminal failed");
  }
}

void TerminalSession::Signal(int signal) { ::kill(pid_, signal); }

bool TerminalSession::InForeground() const {
  // The terminal's other end tells the foreground without being anyone's controlling terminal.
  pid_t foreground = -1;
  return ::ioctl(master_, TIOCGPGRP, &foreground) == 0 && foreground == pid_;
}

bool TerminalSession::ToForeground() { return MoveForeground('f', true); }

bool TerminalSession::ToBackground() { return MoveForeground('b', false); }

bool TerminalSession::MoveForeground(char command, bool to_program) {
  if (::write(commands_pipe_, &command, 1) != 1) return false;
  return Until([&] { return InForeground() == to_program; });
}

std::optional<int> TerminalSession::Wait() {
  std::optional<int> change = NextChange([](int change) { return WIFSTOPPED(change); });
  // The pipes are read to their end; the terminal until nothing more comes.
  while (status_ && (out_pipe_ >= 0 || err_pipe_ >= 0)) Drain(1000);
  Drain(0);
  return change;
}

template <typename Wanted>
std::optional<int> TerminalSession::NextChange(Wanted wanted) {
  std::optional<int> found;
  Until([&] {
    while (!found && !changes_.empty()) {
      int change = changes_.front();
      changes_.pop_front();
      if (IsEnd(change)) status_ = change;
      if (status_ || wanted(change)) found = change;
    }
    return found.has_value() || status_.has_value();
  });
  return found;
}

template <typename Done>
bool TerminalSession::Until(Done done) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Drain(5);
  }
  return true;
}

void TerminalSession::Drain(int wait_ms) {
  for (;;) {
    pollfd fds[4] = {{master_, POLLIN, 0},
                     {out_pipe_, POLLIN, 0},
                     {err_pipe_, POLLIN, 0},
                     {changes_pipe_, POLLIN, 0}};
    int ready = ::poll(fds, 4, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    wait_ms = 0;
    char buffer[4096];
    if ((fds[0].revents & POLLIN) != 0) {
      ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got > 0) screen_.append(buffer, static_cast<std::size_t>(got));
    }
    // The terminal's other end never closes, but a pipe does: read to its end, then drop it.
    auto pipe = [&](const pollfd& fd, int& own, std::string& sink) {
      if (fd.revents == 0) return;
      ssize_t got = ::read(own, buffer, sizeof buffer);
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(own);
        own = -1;
      }
    };
    pipe(fds[1], out_pipe_, out_);
    pipe(fds[2], err_pipe_, err_);
    pipe(fds[3], changes_pipe_, changes_bytes_);
    while (changes_bytes_.size() >= sizeof(int)) {
      int value = 0;
      std::memcpy(&value, changes_bytes_.data(), sizeof value);
      changes_bytes_.erase(0, sizeof value);
      if (pid_ <= 0) {
        pid_ = value;
      } else {
        changes_.push_back(value);
      }
    }
    bool pipes_quiet = fds[1].revents == 0 && fds[2].revents == 0 && fds[3].revents == 0;
    if ((fds[0].revents & ~POLLIN) != 0 && pipes_quiet) return;
  }
}

bool ExitedWith(const std::optional<int>& wait_status, int status) {
  return wait_status && WIFEXITED(*wait_status) && WEXITSTATUS(*wait_status) == status;
}

bool KilledBy(const std::optional<int>& wait_status, int signal) {
  return wait_status && WIFSIGNALED(*wait_status) && WTERMSIG(*wait_status) == signal;
}

}  // namespace Quellmark::Testing

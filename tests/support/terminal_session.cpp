#include "support/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace Quellmark::Testing {

namespace {

// Only a guard against a hung program; no test depends on how fast anything happens.
constexpr auto kPatience = std::chrono::seconds(30);

constexpr int kDefaultedSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM,
                                     SIGUSR1, SIGUSR2, SIGTSTP, SIGCONT, SIGTTIN, SIGTTOU};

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
  settings.c_lflag |= ECHO | ICANON;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHONL);
  ::tcsetattr(slave_, TCSANOW, &settings);
  ::tcgetattr(slave_, &initial_);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if ((setup.out == Output::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (setup.err == Output::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }

  ProgramLaunch launch(runner, args);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::dup2(setup.in_terminal ? slave_ : ::open("/dev/null", O_RDONLY), 0);
    auto output = [&](Output kind, int pipe_end) {
      switch (kind) {
        case Output::Terminal:
          return slave_;
        case Output::Pipe:
          return pipe_end;
        case Output::Full:
          break;
      }
      return ::open("/dev/full", O_WRONLY);
    };
    ::dup2(output(setup.out, out_pipe[1]), 1);
    ::dup2(output(setup.err, err_pipe[1]), 2);
    for (int signal : kDefaultedSignals) ::signal(signal, SIG_DFL);
    for (int signal : setup.ignored_signals) ::signal(signal, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct rlimit no_core {};
    ::setrlimit(RLIMIT_CORE, &no_core);
    launch.Exec();
  }
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);
  out_pipe_ = out_pipe[0];
  err_pipe_ = err_pipe[0];
}

TerminalSession::~TerminalSession() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, slave_, out_pipe_, err_pipe_}) {
    if (fd >= 0) ::close(fd);
  }
}

struct termios TerminalSession::Current() const {
  struct termios now {};
  ::tcgetattr(slave_, &now);
  return now;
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
  return Until([&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WNOHANG) == 0 &&
           info.si_pid == pid_;
  });
}

void TerminalSession::Type(const std::string& text) {
  if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("write to the terminal failed");
  }
}

void TerminalSession::Signal(int signal) { ::kill(pid_, signal); }

std::optional<int> TerminalSession::Wait() {
  Until([&] {
    int wstatus = 0;
    if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) status_ = wstatus;
    return status_.has_value();
  });
  // The pipes are read to their end; the terminal until nothing more comes.
  while (status_ && (out_pipe_ >= 0 || err_pipe_ >= 0)) Drain(1000);
  Drain(0);
  return status_;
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
    pollfd fds[3] = {{master_, POLLIN, 0}, {out_pipe_, POLLIN, 0}, {err_pipe_, POLLIN, 0}};
    int ready = ::poll(fds, 3, wait_ms);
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
    if ((fds[0].revents & ~POLLIN) != 0 && fds[1].revents == 0 && fds[2].revents == 0) return;
  }
}

bool ExitedWith(const std::optional<int>& wait_status, int status) {
  return wait_status && WIFEXITED(*wait_status) && WEXITSTATUS(*wait_status) == status;
}

bool KilledBy(const std::optional<int>& wait_status, int signal) {
  return wait_status && WIFSIGNALED(*wait_status) && WTERMSIG(*wait_status) == signal;
}

}  // namespace Quellmark::Testing

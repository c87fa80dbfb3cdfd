/*
 * Runs the built program as a child process with a temporary home, a fixed environment and
 * optional limits, namespaces and user, and collects its outputs. ProgramRunner holds the
 * settings. Start() copies them into a ProgramLaunch before forking, since the child must allocate
 * nothing, and the child calls ProgramLaunch::Exec(). The parent hands the pipe ends and pid to a
 * RunningProgram, whose Wait() feeds input, drains both outputs, samples memory and reaps the
 * process, once only; its destructor kills and reaps a program never waited for. WaitBounded()
 * puts a deadline in front of Wait().
 */
#include "support/program_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Quellmark::Testing {

ProgramRunner::ProgramRunner() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quellmark-e2e-XXXXXX").string();
  // mkdtemp fills the XXXXXX in place, so the pattern string itself becomes the folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  home_ = pattern;
  cwd_ = home_;
  // The map replaces, rather than adds to, the test process's environment: any variable not set
  // here or by SetEnv is absent in the program.
  env_ = {
      {"HOME", home_.string()},
      {"XDG_CONFIG_HOME", (home_ / ".config").string()},
      {"TZ", "UTC0"},
      {"LC_ALL", "C"},
      {"PATH", "/usr/bin:/bin"},
  };
  // Sanitizer settings are the exception, passed on so an instrumented build behaves as the test
  // process was told.
  if (const char* asan = std::getenv("ASAN_OPTIONS")) env_["ASAN_OPTIONS"] = asan;
  if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) env_["UBSAN_OPTIONS"] = ubsan;
}

ProgramRunner::~ProgramRunner() {
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
  if (!program_copy_.empty()) std::filesystem::remove_all(program_copy_, ec);
}

void ProgramRunner::SetUser(uid_t uid, gid_t gid) {
  user_ = {uid, gid};
  // The copy is made only on the first call; later calls change just the user.
  if (!program_copy_.empty()) return;
  // The build may lie in a folder that user cannot enter (a private temporary folder, /root).
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quellmark-program-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  program_copy_ = pattern;
  // 0755, so that a user other than the owner can reach and run the copy.
  std::filesystem::permissions(program_copy_, std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
  std::filesystem::copy_file(QUELLMARK_PROGRAM, Program());
}

std::filesystem::path ProgramRunner::Program() const {
  return program_copy_.empty() ? std::filesystem::path(QUELLMARK_PROGRAM)
                               : program_copy_ / "quellmark";
}

std::filesystem::path ProgramRunner::DefaultConfigFile() const {
  return home_ / ".config" / "Quellmark" / "config.json";
}

std::string ProgramRunner::ReadFile(const std::filesystem::path& path) const {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void ProgramRunner::WriteFile(const std::filesystem::path& path, const std::string& content) const {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> ProgramRunner::Environment() const {
  std::vector<std::string> env;
  for (const auto& [name, value] : env_) env.push_back(name + "=" + value);
  return env;
}

RunResult ProgramRunner::Run(const std::vector<std::string>& args, const std::string& input) const {
  return Start(args, input).Wait();
}

RunningProgram ProgramRunner::Start(const std::vector<std::string>& args,
                                    const std::string& input) const {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Built before the fork: the child only calls Exec() on it, which allocates nothing.
  ProgramLaunch launch(*this, args);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // Each pipe end is close-on-exec, so after dup2 only descriptors 0 to 2 carry them into the
  // program.
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    launch.Exec();
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::signal(SIGPIPE, SIG_IGN);
  return RunningProgram(pid, in_pipe[1], out_pipe[0], err_pipe[0], input,
                        std::filesystem::weakly_canonical(launch.Program()));
}

bool ProgramRunner::CanBindFiles() {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Tries the same steps as a BindFile run in a throwaway child, binding /dev/null over itself;
    // a clean exit 0 means they work.
    bool ok = ::unshare(CLONE_NEWNS) == 0 &&
              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              ::mount("/dev/null", "/dev/null", nullptr, MS_BIND, nullptr) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

namespace {

// The program's own high-water mark, read while it runs: the one that wait4 reports also counts
// what the process held before its exec, a copy of the whole test process.
constexpr int kMemorySampleMs = 20;

long PeakResidentKib(pid_t pid, const std::filesystem::path& program) {
  std::string proc = "/proc/" + std::to_string(pid);
  // Before its exec, the child is still the copy.
  std::error_code ec;
  // Until the child's execve, the exe link names the test binary, not program, so no sample is
  // taken from the copy.
  if (std::filesystem::read_symlink(proc + "/exe", ec) != program) return 0;
  std::ifstream status(proc + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // strtol skips the spaces after the colon and stops at the unit, e.g. "VmHWM:   5120 kB" gives
    // 5120.
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

}  // namespace

ProgramLaunch::ProgramLaunch(const ProgramRunner& runner, const std::vector<std::string>& args)
    : program_(runner.Program().string()),
      folder_(runner.WorkingFolder().string()),
      user_(runner.User()),
      address_space_limit_(runner.AddressSpaceLimit()),
      file_size_limit_(runner.FileSizeLimit()),
      mount_namespace_(runner.MountNamespace()),
      binds_(runner.Binds()),
      env_text_(runner.Environment()) {
  argv_text_ = runner.Wrapper();
  argv_text_.push_back(program_);
  argv_text_.insert(argv_text_.end(), args.begin(), args.end());
  // argv_ and envp_ point into argv_text_ and env_text_, which must not change size after this.
  for (auto& a : argv_text_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (auto& e : env_text_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

void ProgramLaunch::Exec() const {
  // The namespace is entered before any binds, so binds are made on top of it.
  if (!mount_namespace_.empty()) {
    int ns = ::open(mount_namespace_.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNS) != 0) ::_exit(126);
  }
  if (!binds_.empty()) {
    // Private, so that nothing of it reaches the machine's own mounts.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(126);
    }
    for (const auto& [file, over] : binds_) {
      if (::mount(file.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(126);
    }
  }
  if (address_space_limit_ != 0) {
    rlimit limit{address_space_limit_, address_space_limit_};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  if (file_size_limit_ != 0) {
    rlimit limit{file_size_limit_, file_size_limit_};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (::chdir(folder_.c_str()) != 0) ::_exit(127);
  // Supplementary groups, then group, then user: once setuid drops root, the other two calls would
  // fail.
  if (user_ && (::setgroups(0, nullptr) != 0 || ::setgid(user_->second) != 0 ||
                ::setuid(user_->first) != 0)) {
    ::_exit(127);
  }
  ::execve(argv_text_[0].c_str(), argv_.data(), envp_.data());
  ::_exit(127);
}

RunningProgram::RunningProgram(pid_t pid, int in_fd, int out_fd, int err_fd, std::string input,
                               std::filesystem::path program)
    : pid_(pid),
      in_fd_(in_fd),
      out_fd_(out_fd),
      err_fd_(err_fd),
      input_(std::move(input)),
      program_(std::move(program)) {}

// The source is left with -1 everywhere, so its destructor neither kills nor waits.
RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_fd_(std::exchange(other.in_fd_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      input_(std::move(other.input_)),
      program_(std::move(other.program_)) {}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    Kill(SIGKILL);
    Wait();
  }
}

void RunningProgram::Kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

bool RunningProgram::HasEnded() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  // WNOWAIT leaves an ended process unreaped for Wait(); a failing waitid, such as for a process
  // already reaped, counts as ended.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return true;
  }
  return info.si_pid == pid_;
}

RunResult RunningProgram::Wait() {
  if (pid_ <= 0) throw std::logic_error("the program was already waited for");
  RunResult result;
  std::size_t written = 0;
  // Empty input is closed at once, so a reading program sees end-of-file at its first read.
  if (input_.empty()) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  int open_outputs = 2;
  char buffer[65536];
  while (open_outputs > 0 || in_fd_ >= 0) {
    pollfd fds[3];
    int n = 0;
    int out_at = -1, err_at = -1, in_at = -1;
    if (out_fd_ >= 0) {
      fds[n] = {out_fd_, POLLIN, 0};
      out_at = n++;
    }
    if (err_fd_ >= 0) {
      fds[n] = {err_fd_, POLLIN, 0};
      err_at = n++;
    }
    if (in_fd_ >= 0) {
      fds[n] = {in_fd_, POLLOUT, 0};
      in_at = n++;
    }
    // The poll timeout sets the memory sampling period, so a quiet program is still sampled every
    // 20 ms.
    int ready = ::poll(fds, static_cast<nfds_t>(n), kMemorySampleMs);
    result.peak_resident_kib = std::max(result.peak_resident_kib, PeakResidentKib(pid_, program_));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int at, int& fd, std::string& sink) {
      // revents also reports a hang-up; the read then returns 0 and the output counts as closed.
      if (at < 0 || fds[at].revents == 0) return;
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fd);
        fd = -1;
        --open_outputs;
      }
    };
    drain(out_at, out_fd_, result.out);
    drain(err_at, err_fd_, result.err);
    if (in_at >= 0 && fds[in_at].revents != 0) {
      ssize_t put = ::write(in_fd_, input_.data() + written, input_.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A failed write (such as EPIPE once the program closes its input) stops feeding the rest.
      if (put <= 0 || written == input_.size()) {
        ::close(in_fd_);
        in_fd_ = -1;
      }
    }
  }
  for (int* fd : {&in_fd_, &out_fd_, &err_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  int wstatus = 0;
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // For example, exit(3) gives 3, and death by SIGKILL gives 128 + 9 = 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

RunResult WaitBounded(RunningProgram& program, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!program.HasEnded() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!program.HasEnded()) {
    ADD_FAILURE() << "the program did not end";
    program.Kill(SIGKILL);
  }
  // Even after the kill, Wait() collects what was written so far and reaps the process.
  return program.Wait();
}

}  // namespace Quellmark::Testing

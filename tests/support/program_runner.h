#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/exit_status.h"

namespace Quellmark::Testing {

using Client::ExitStatus;

struct RunResult {
  int status = -1;  // the 8-bit exit status, or 128 + signal
  std::string out;
  std::string err;
  // The most memory the program was seen to hold at once, sampled while it ran.
  long peak_resident_kib = 0;
};

// A started program: its outputs are collected and the process reaped by Wait(); one never
// waited for is killed and reaped when it goes.
class RunningProgram {
 public:
  RunningProgram(RunningProgram&& other) noexcept;
  RunningProgram& operator=(RunningProgram&&) = delete;
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();

  pid_t Pid() const { return pid_; }
  void Kill(int signal);
  // Whether the process has ended; it stays unreaped until Wait().
  bool HasEnded() const;
  // Feeds the input, reads both outputs to their end and reaps the process. Once only.
  RunResult Wait();

 private:
  friend class ProgramRunner;
  RunningProgram(pid_t pid, int in_fd, int out_fd, int err_fd, std::string input,
                 std::filesystem::path program);

  pid_t pid_;
  int in_fd_, out_fd_, err_fd_;
  std::string input_;
  std::filesystem::path program_;  // the file it runs, for telling its memory from the copy's
};

// Runs the built program as a process with its own HOME, XDG_CONFIG_HOME and TZ, proxy variables
// cleared, standard input fed from `input`, both outputs captured.
class ProgramRunner {
 public:
  ProgramRunner();  // a fresh temporary home
  ~ProgramRunner();
  ProgramRunner(const ProgramRunner&) = delete;
  ProgramRunner& operator=(const ProgramRunner&) = delete;

  RunResult Run(const std::vector<std::string>& args, const std::string& input = {}) const;
  // Starts the program and returns at once, so that several can run side by side. Standard
  // input is fed only in Wait(): a program that reads it waits until then.
  RunningProgram Start(const std::vector<std::string>& args, const std::string& input = {}) const;

  const std::filesystem::path& Home() const { return home_; }
  // Where the program keeps its file when no --config is given.
  std::filesystem::path DefaultConfigFile() const;
  std::string ReadFile(const std::filesystem::path& path) const;
  void WriteFile(const std::filesystem::path& path, const std::string& content) const;

  // The environment a run gets, as "NAME=value" texts, for tests that start the program
  // themselves.
  std::vector<std::string> Environment() const;

  // Caps the program's address space (RLIMIT_AS); 0 leaves it as it is.
  void LimitAddressSpace(std::size_t bytes) { address_space_limit_ = bytes; }
  // Caps the size of the files the program writes (RLIMIT_FSIZE, as `ulimit -f`); 0 leaves it.
  void LimitFileSize(std::size_t bytes) { file_size_limit_ = bytes; }
  // Runs the program in the mount namespace that `path` names ("/proc/<pid>/ns/mnt"). Needs
  // root; a run that cannot enter it ends with status 126.
  void EnterMountNamespace(const std::string& path) { mount_namespace_ = path; }
  // Runs the program as the last argument of this command (its first word an absolute path),
  // such as a tracer; none runs it directly.
  void RunUnder(std::vector<std::string> command) { wrapper_ = std::move(command); }
  // Runs the program in a mount namespace of its own in which `file` is seen in place of the
  // existing file `over`. Needs root; a run that cannot set it up ends with status 126.
  void BindFile(const std::filesystem::path& file, const std::filesystem::path& over) {
    binds_.emplace_back(file.string(), over.string());
  }
  // Whether BindFile can be set up here.
  static bool CanBindFiles();
  std::size_t AddressSpaceLimit() const { return address_space_limit_; }
  std::size_t FileSizeLimit() const { return file_size_limit_; }
  const std::string& MountNamespace() const { return mount_namespace_; }
  const std::vector<std::string>& Wrapper() const { return wrapper_; }
  const std::vector<std::pair<std::string, std::string>>& Binds() const { return binds_; }

  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  void UnsetEnv(const std::string& name) { env_.erase(name); }
  void SetWorkingFolder(const std::filesystem::path& folder) { cwd_ = folder; }
  // Runs the program as this user and group, without supplementary groups (needs root). It then
  // runs from a copy in a folder of its own that any user can reach, wherever the build is.
  void SetUser(uid_t uid, gid_t gid);
  const std::filesystem::path& WorkingFolder() const { return cwd_; }
  const std::optional<std::pair<uid_t, gid_t>>& User() const { return user_; }
  // The file a run executes: the built program, or its copy.
  std::filesystem::path Program() const;

 private:
  std::filesystem::path home_;
  std::filesystem::path program_copy_;  // its folder, once made
  std::filesystem::path cwd_;
  std::optional<std::pair<uid_t, gid_t>> user_;
  std::map<std::string, std::string> env_;
  std::size_t address_space_limit_ = 0;
  std::size_t file_size_limit_ = 0;
  std::string mount_namespace_;
  std::vector<std::string> wrapper_;
  std::vector<std::pair<std::string, std::string>> binds_;
};

// The program's command line, environment and working folder for one run, made before a fork:
// the forked child (of a process with threads) then calls Exec() and nothing that allocates.
class ProgramLaunch {
 public:
  ProgramLaunch(const ProgramRunner& runner, const std::vector<std::string>& args);
  ProgramLaunch(const ProgramLaunch&) = delete;
  ProgramLaunch& operator=(const ProgramLaunch&) = delete;

  // Into the runner's mount namespace, binds and limits if it has them (126 when that fails),
  // into the working folder, as the runner's user if it has one, and the program; the child ends
  // with 127 when any of that fails.
  [[noreturn]] void Exec() const;

  const std::string& Program() const { return program_; }

 private:
  std::string program_;
  std::string folder_;
  std::optional<std::pair<uid_t, gid_t>> user_;
  std::size_t address_space_limit_;
  std::size_t file_size_limit_;
  std::string mount_namespace_;
  std::vector<std::pair<std::string, std::string>> binds_;
  std::vector<std::string> argv_text_, env_text_;
  std::vector<char*> argv_, envp_;
};

// Waits at most `limit` for the program to end; a failure of the test, and the program killed,
// after that.
RunResult WaitBounded(RunningProgram& program,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

// The 8-bit status the program ends with for `status` (NotAuthenticated, -4, ends it with 252).
constexpr int Exited(ExitStatus status) { return static_cast<int>(status) & 0xFF; }

}  // namespace Quellmark::Testing

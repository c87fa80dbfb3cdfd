#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace Quellmark::Testing {

struct RunResult {
  int status = -1;  // the 8-bit exit status, or 128 + signal
  std::string out;
  std::string err;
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

  const std::filesystem::path& Home() const { return home_; }
  // Where the program keeps its file when no --config is given.
  std::filesystem::path DefaultConfigFile() const;
  std::string ReadFile(const std::filesystem::path& path) const;
  void WriteFile(const std::filesystem::path& path, const std::string& content) const;

  // The environment a run gets, as "NAME=value" texts, for tests that start the program
  // themselves.
  std::vector<std::string> Environment() const;

  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  void UnsetEnv(const std::string& name) { env_.erase(name); }
  void SetWorkingFolder(const std::filesystem::path& folder) { cwd_ = folder; }

 private:
  std::filesystem::path home_;
  std::filesystem::path cwd_;
  std::map<std::string, std::string> env_;
};

// The program's 8-bit exit status for a handler's status (-4 -> 252).
constexpr int ExitStatus(int status) { return status & 0xFF; }

}  // namespace Quellmark::Testing

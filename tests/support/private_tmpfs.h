#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace Quellmark::Testing {

// A small tmpfs over a folder, mounted in a mount namespace of its own that a waiting helper
// process keeps while this lives: no mount of the machine ever sees it. This process reaches the
// files in it through Outside(); a program runs in it through
// ProgramRunner::EnterMountNamespace(Namespace()). Needs root.
class PrivateTmpfs {
 public:
  // Throws std::runtime_error when it cannot be made here.
  PrivateTmpfs(const std::filesystem::path& over, std::size_t bytes);
  ~PrivateTmpfs();
  PrivateTmpfs(const PrivateTmpfs&) = delete;
  PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

  // The path by which this process reaches `path` as the namespace sees it.
  std::filesystem::path Outside(const std::filesystem::path& path) const;
  std::string Namespace() const;

  // Writes filler to `file` until the file system is full.
  void Fill(const std::filesystem::path& file) const;

 private:
  void End() noexcept;

  pid_t holder_ = -1;
  int hold_fd_ = -1;  // the helper ends when this closes
};

}  // namespace Quellmark::Testing

/*
 * Mounts a size-capped tmpfs in a mount namespace that a forked helper process holds, and lets the
 * test reach its files through the helper's /proc root. The helper reports success on one pipe and
 * then blocks on another whose write end the parent keeps. End() closes that end, so the helper
 * exits, and then reaps it.
 */
#include "support/private_tmpfs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace Quellmark::Testing {

PrivateTmpfs::PrivateTmpfs(const std::filesystem::path& over, std::size_t bytes) {
  int ready[2], hold[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    throw std::runtime_error("pipe failed");
  }
  // Made before the fork: the child of a process with threads allocates nothing.
  const std::string target = over.string();
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  holder_ = ::fork();
  // A failed unshare or mount still writes ok as 0, so the parent is told rather than left
  // waiting.
  if (holder_ == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    char ok = ::unshare(CLONE_NEWNS) == 0 &&
              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              ::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    for (char byte;;) {
      ssize_t got = ::read(hold[0], &byte, 1);
      if (got == 0 || (got < 0 && errno != EINTR)) ::_exit(0);
    }
  }
  ::close(ready[1]);
  ::close(hold[0]);
  hold_fd_ = hold[1];
  char ok = 0;
  // A failed fork skips the read, and a helper that dies before writing gives end-of-file; told is
  // false either way.
  bool told = holder_ > 0 && ::read(ready[0], &ok, 1) == 1;
  ::close(ready[0]);
  if (!told || !ok) {
    End();
    throw std::runtime_error("cannot mount a tmpfs in a mount namespace of its own");
  }
}

PrivateTmpfs::~PrivateTmpfs() { End(); }

void PrivateTmpfs::End() noexcept {
  if (hold_fd_ >= 0) ::close(hold_fd_);
  hold_fd_ = -1;
  if (holder_ > 0) {
    while (::waitpid(holder_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  holder_ = -1;
}

std::filesystem::path PrivateTmpfs::Outside(const std::filesystem::path& path) const {
  // For example, holder 1234 and /data/f give /proc/1234/root/data/f.
  return std::filesystem::path("/proc/" + std::to_string(holder_) + "/root") /
         path.relative_path();
}

std::string PrivateTmpfs::Namespace() const {
  return "/proc/" + std::to_string(holder_) + "/ns/mnt";
}

void PrivateTmpfs::Fill(const std::filesystem::path& file) const {
  int fd = ::open(Outside(file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + file.string());
  const std::string block(4096, 'x');
  // Page by page, then byte by byte, so that not even a byte is left.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // Single bytes fill the last partial page; the loop ends at the first failing write, whose errno
  // must be ENOSPC.
  while (::write(fd, block.data(), 1) > 0) {
  }
  int error = errno;
  ::close(fd);
  if (error != ENOSPC) throw std::runtime_error("filling the tmpfs ended otherwise than full");
}

}  // namespace Quellmark::Testing

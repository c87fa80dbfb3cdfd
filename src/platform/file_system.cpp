#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/error.h"

namespace Quellmark::Platform::FileSystem {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void RaiseIo(std::string_view action, std::string_view path, int error) {
  RaiseIoError("Cannot " + std::string(action) + " '" + std::string(path) + "'", error);
}

[[noreturn]] void RaiseWrite(std::string_view path, const std::string& reason) {
  throw IoError("Cannot write '" + std::string(path) + "': " + reason);
}

[[noreturn]] void RaiseLocked(std::string_view path, std::chrono::milliseconds wait) {
  std::string waited = wait.count() % 1000 == 0 ? std::to_string(wait.count() / 1000) + " seconds"
                                                : std::to_string(wait.count()) + " ms";
  RaiseWrite(path, "another run is saving it and held its lock for longer than " + waited);
}

bool IsFolder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Closes a descriptor on every path out of a scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Reset(); }
  int Get() const noexcept { return fd_; }
  void Reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Release() noexcept { return std::exchange(fd_, -1); }
  // Closes now and reports the result; close errors can mean lost writes.
  int Close() noexcept { return ::close(Release()); }

 private:
  int fd_;
};

// Appends what the descriptor holds until its end, or until more than `max_bytes` are held;
// false on a read error (errno says which).
bool ReadUpTo(int fd, std::size_t max_bytes, std::string& content) {
  char buffer[1 << 16];
  while (content.size() <= max_bytes) {
    long count = ReadSome(fd, buffer);
    if (count == 0) return true;
    if (count < 0) return false;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

std::optional<std::string> ReadAll(int fd) {
  std::string content;
  if (!ReadUpTo(fd, content.max_size(), content)) return std::nullopt;
  return content;
}

// The start of the hidden names beside a file; long names are cut so that a suffix still fits.
std::string HiddenStem(const fs::path& target) {
  return "." + target.filename().string().substr(0, 200) + ".";
}

// Follows the links at the end of the path, each only when it belongs to the running user or to
// root: the rule the kernel applies to links in shared sticky folders, which reading links here
// would otherwise escape. Each link is checked and read through one descriptor, so that a link
// swapped in between is never read.
fs::path FollowTrustedLinks(const fs::path& path, std::string_view text) {
  constexpr int kMaxHops = 40;
  fs::path current = path;
  for (int hops = 0;; ++hops) {
    Descriptor link(::open(current.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (link.Get() < 0) {
      if (errno == ENOENT) return current;
      RaiseIo("write", text, errno);
    }
    struct stat info {};
    if (::fstat(link.Get(), &info) != 0) RaiseIo("write", text, errno);
    if (!S_ISLNK(info.st_mode)) return current;
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
      RaiseWrite(text, "the symbolic link '" + current.string() + "' belongs to another user");
    }
    if (hops == kMaxHops) RaiseIo("write", text, ELOOP);
    std::string target(PATH_MAX, '\0');
    ssize_t length = ::readlinkat(link.Get(), "", target.data(), target.size());
    if (length < 0) RaiseIo("write", text, errno);
    if (static_cast<std::size_t>(length) == target.size()) RaiseIo("write", text, ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(length));
    fs::path next(target);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
}

// Writing into it, or giving the new file its owner, would hand the tokens to that user: the rule
// the kernel applies to files opened for creation in shared sticky folders.
bool IsStrangersFileInSharedFolder(const fs::path& target, const struct stat& info) {
  if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) return false;
  if (info.st_uid == ::geteuid()) return false;
  struct stat folder {};
  return ::stat(target.parent_path().c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
         (folder.st_mode & S_IWOTH) != 0 && info.st_uid != folder.st_uid;
}

// 0 once the descriptor holds an exclusive lock, ETIMEDOUT when the deadline passes first.
int LockBefore(int fd, Clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return ETIMEDOUT;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// The lock that the saves of one file take turns with: a lock file beside it that exists only
// while a save holds it. A save that gets the lock of a file its holder removed meanwhile tries
// the one at the path anew, so that two saves never hold different files.
class FolderLock {
 public:
  // None when the folder takes no new file (the error is left in `refused`).
  static std::optional<FolderLock> Take(const fs::path& target, Clock::time_point deadline,
                                        std::string_view text, std::chrono::milliseconds wait,
                                        int& refused) {
    fs::path path = target.parent_path() / (HiddenStem(target) + "lock");
    for (;;) {
      Descriptor fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                           S_IRUSR | S_IWUSR));
      if (fd.Get() < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) {
          refused = errno;
          return std::nullopt;
        }
        RaiseIo("write", text, errno);
      }
      if (int error = LockBefore(fd.Get(), deadline); error != 0) {
        if (error == ETIMEDOUT) RaiseLocked(text, wait);
        RaiseIo("write", text, error);
      }
      struct stat held {
      }, named{};
      if (::fstat(fd.Get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
          SameFile(held, named)) {
        return FolderLock(std::move(path), fd.Release());
      }
    }
  }

  FolderLock(FolderLock&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Removed while still held, so that no waiter can take it afterwards.
  ~FolderLock() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
  }

 private:
  FolderLock(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  fs::path path_;
  int fd_;
};

// What killed saves left beside the file: exactly the names this store gives its new files, and
// only regular files of the running user.
void RemoveLeftovers(const fs::path& target) noexcept {
  const std::string stem = HiddenStem(target);
  DIR* folder = ::opendir(target.parent_path().c_str());
  if (folder == nullptr) return;
  const uid_t self = ::geteuid();
  while (const dirent* entry = ::readdir(folder)) {
    std::string_view name = entry->d_name;
    if (name.size() != stem.size() + 6 || !name.starts_with(stem) ||
        !std::all_of(
            name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(), [](char c) {
              return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            })) {
      continue;
    }
    struct stat info {};
    if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_uid == self) {
      ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
  }
  ::closedir(folder);
}

// The content of the locked file, read anew; none when it cannot be read.
std::optional<std::string> ReadLocked(const fs::path& target, const struct stat& locked) {
  Descriptor fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0 || !SameFile(info, locked)) {
    return std::nullopt;
  }
  return ReadAll(fd.Get());
}

void SyncFolder(const fs::path& folder) noexcept {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename itself has happened
  ::close(fd);
}

// A new file beside the target, on the disk, renamed over it: with the existing file's owner,
// group and mode, or owner-only when there is none. False, with nothing left behind, when the
// new file cannot take the existing file's place.
bool WriteReplacement(const fs::path& target, std::string_view text, std::string_view content,
                      const struct stat* existing) {
  fs::path folder = target.parent_path();
  // Hidden, unique and in the same folder, so that the rename stays on one file system.
  std::string temporary = (folder / (HiddenStem(target) + "XXXXXX")).string();
  Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.Get() < 0) {
    if (existing != nullptr && (errno == EACCES || errno == EPERM)) return false;
    RaiseIo("write", text, errno);
  }
  struct stat made {};
  if (existing != nullptr &&
      (::fstat(fd.Get(), &made) != 0 ||
       ((made.st_uid != existing->st_uid || made.st_gid != existing->st_gid) &&
        ::fchown(fd.Get(), existing->st_uid, existing->st_gid) != 0))) {
    ::unlink(temporary.c_str());
    return false;
  }

  // After the owner: a change of owner clears the set-user and set-group bits.
  mode_t mode = existing != nullptr ? existing->st_mode & 07777 : S_IRUSR | S_IWUSR;
  int error = 0;
  if (::fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), content) || ::fsync(fd.Get()) != 0) {
    error = errno;
  }
  if (fd.Close() != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    RaiseIo("write", text, error);
  }
  SyncFolder(folder);
  return true;
}

}  // namespace

void RaiseIoError(std::string_view what, int error, std::source_location where) {
  throw IoError(std::string(what) + ": " + std::strerror(error), where);
}

bool WriteAll(int fd, std::string_view content) noexcept {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

long ReadSome(int fd, std::span<char> buffer) noexcept {
  for (;;) {
    ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count >= 0 || errno != EINTR) return static_cast<long>(count);
  }
}

std::string Join(std::string_view first, std::string_view second) {
  std::string joined(first);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += second;
  return joined;
}

void CreateOwnerOnlyDirectories(const std::string& path) {
  fs::path prefix;
  for (const fs::path& part : fs::path(path)) {
    prefix /= part;
    if (part.empty() || IsFolder(prefix)) continue;
    if (::mkdir(prefix.c_str(), S_IRWXU) != 0) {
      int error = errno;
      if (error == EEXIST && IsFolder(prefix)) continue;  // made meanwhile by someone else
      RaiseIo("create the folder", path, error == EEXIST ? ENOTDIR : error);
    }
    // The mode of mkdir is narrowed by the umask; make it exactly owner-only.
    ::chmod(prefix.c_str(), S_IRWXU);
  }
}

bool IsExistingFile(const FileReference& file) noexcept {
  struct stat info {};
  return ::stat(file.FullPath().c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReadWholeFile(const FileReference& file) {
  Descriptor fd(::open(file.FullPath().c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) RaiseIo("open", file.Text(), errno);
  std::optional<std::string> content = ReadAll(fd.Get());
  if (!content) RaiseIo("read", file.Text(), errno);
  return std::move(*content);
}

BoundedRead ReadFileUpTo(const FileReference& file, std::size_t max_bytes) {
  using Outcome = BoundedRead::Outcome;
  BoundedRead read;
  auto failed = [&read](int error) {
    // A folder, or a path through a file, names nothing a response file could be.
    if (error == ENOENT || error == ENOTDIR || error == EISDIR) {
      read.outcome = Outcome::Missing;
    } else {
      read.outcome = Outcome::Unreadable;
      read.failure = std::strerror(error);
    }
    read.content.clear();
    return read;
  };
  if (file.Text().empty()) return failed(ENOENT);
  Descriptor fd(::open(file.FullPath().c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return failed(errno);
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return failed(errno);
  if (S_ISDIR(info.st_mode)) return failed(EISDIR);
  // One allocation for a regular file, however large it is.
  if (S_ISREG(info.st_mode)) {
    read.content.reserve(
        static_cast<std::size_t>(std::min<std::uintmax_t>(info.st_size, max_bytes)) + 1);
  }
  if (!ReadUpTo(fd.Get(), max_bytes, read.content)) return failed(errno);
  if (read.content.size() > max_bytes) read.outcome = Outcome::TooLarge;
  return read;
}

bool ReplaceFileContent(const FileReference& file, std::string_view content,
                        const WriteCondition& condition, std::chrono::milliseconds lock_wait) {
  const std::string& text = file.Text();
  const fs::path target = FollowTrustedLinks(file.FullPath(), text);
  const Clock::time_point deadline = Clock::now() + lock_wait;

  std::optional<FolderLock> folder_lock;
  bool folder_tried = false;
  int folder_refused = 0;
  Descriptor fd;
  struct stat info {};
  for (;;) {
    if (Clock::now() > deadline) RaiseLocked(text, lock_wait);
    // The final name is not followed: a link put there since the links were read is refused.
    int opened = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    int open_error = errno;
    fd.Reset(opened);
    if (opened < 0 && open_error != ENOENT) RaiseIo("write", text, open_error);
    if (fd.Get() >= 0) {
      if (::fstat(fd.Get(), &info) != 0) RaiseIo("write", text, errno);
      // Root may write anything; a file that nobody may write stays read-only for root too.
      if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) RaiseIo("write", text, EACCES);
      if (IsStrangersFileInSharedFolder(target, info)) {
        RaiseWrite(text, "it belongs to another user in a shared folder");
      }
      if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
        // They keep nothing to compare or to replace: written as they are, without a lock. A
        // FIFO without a reader has failed the open already.
        if (condition && !condition(std::nullopt)) return false;
        if (!WriteAll(fd.Get(), content)) RaiseIo("write", text, errno);
        if (fd.Close() != 0) RaiseIo("write", text, errno);
        return true;
      }
      if (!S_ISREG(info.st_mode)) RaiseIo("write", text, EOPNOTSUPP);
    }
    if (!folder_tried) {
      folder_tried = true;
      if (auto taken = FolderLock::Take(target, deadline, text, lock_wait, folder_refused)) {
        folder_lock.emplace(std::move(*taken));
      }
    }
    struct stat named {};
    if (fd.Get() < 0) {
      if (!folder_lock) RaiseIo("write", text, folder_refused);
      if (::lstat(target.c_str(), &named) != 0) break;
      continue;  // made meanwhile
    }
    if (int error = LockBefore(fd.Get(), deadline); error != 0) {
      if (error == ETIMEDOUT) RaiseLocked(text, lock_wait);
      RaiseIo("write", text, error);
    }
    if (::lstat(target.c_str(), &named) == 0 && SameFile(named, info)) break;
    // Another save replaced the file while this one waited: the new one is the file now.
  }

  if (folder_lock) RemoveLeftovers(target);
  if (condition) {
    std::optional<std::string> stored;
    if (fd.Get() >= 0) stored = ReadLocked(target, info);
    if (!condition(stored)) return false;
  }
  if (fd.Get() < 0) return WriteReplacement(target, text, content, nullptr);

  // Renamed over only when the new file is the same file to everyone else.
  bool replace =
      folder_lock && info.st_nlink == 1 && (::geteuid() == 0 || info.st_uid == ::geteuid());
  if (replace && WriteReplacement(target, text, content, &info)) return true;
  if (::ftruncate(fd.Get(), 0) != 0 || !WriteAll(fd.Get(), content) || ::fsync(fd.Get()) != 0 ||
      fd.Close() != 0) {
    RaiseIo("write", text, errno);
  }
  return true;
}

}  // namespace Quellmark::Platform::FileSystem

#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace Quellmark::Platform::FileSystem {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The part of the names of a save's new files after ".<name>.", followed by mkostemp's six
// letters and digits: a name no user would give a file of their own.
constexpr std::string_view kNewFileInfix = "quellmark-save-";

[[noreturn]] void RaiseIo(std::string_view action, std::string_view path, int error) {
  RaiseIoError("Cannot " + std::string(action) + " '" + std::string(path) + "'", error);
}

[[noreturn]] void RaiseWrite(std::string_view path, const std::string& reason) {
  throw IoError("Cannot write '" + std::string(path) + "': " + reason);
}

std::string Amount(std::chrono::milliseconds wait) {
  return wait.count() % 1000 == 0 ? std::to_string(wait.count() / 1000) + " seconds"
                                  : std::to_string(wait.count()) + " ms";
}

[[noreturn]] void RaiseLocked(std::string_view action, std::string_view path,
                              std::chrono::milliseconds wait) {
  throw FileLockTimeoutError("Cannot " + std::string(action) + " '" + std::string(path) +
                             "': another run is saving it and held its lock for longer than " +
                             Amount(wait));
}

[[noreturn]] void RaiseTooLarge(std::string_view path, std::size_t max_bytes) {
  std::string bound = max_bytes % (1 << 20) == 0 ? std::to_string(max_bytes >> 20) + " MiB"
                                                 : std::to_string(max_bytes) + " bytes";
  throw FileTooLargeError("Cannot read '" + std::string(path) + "': the file is larger than " +
                          bound);
}

bool IsFolder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The owners whose links, and lock files, a save trusts.
bool IsTrustedOwner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// Closes a descriptor on every path out of a scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&&) = delete;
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
// false on a read error (errno says which). One allocation for a regular file, however large.
bool ReadUpTo(int fd, const struct stat& info, std::size_t max_bytes, std::string& content) {
  if (S_ISREG(info.st_mode)) {
    content.reserve(
        static_cast<std::size_t>(std::min<std::uintmax_t>(info.st_size, max_bytes)) + 1);
  }
  char buffer[1 << 16];
  while (content.size() <= max_bytes) {
    long count = ReadSome(fd, buffer);
    if (count == 0) return true;
    if (count < 0) return false;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

bool IsLargerThan(const struct stat& info, std::size_t max_bytes) {
  return info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > max_bytes;
}

// The start of the hidden names beside a file; long names are cut so that a suffix still fits.
std::string HiddenStem(const fs::path& target) {
  return "." + target.filename().string().substr(0, 200) + ".";
}

// The path with the symbolic links along it resolved, each followed only when it belongs to the
// running user or to root: the rule the kernel applies to links in shared sticky folders, which
// resolving links here would otherwise escape. Each link is checked and read through one
// descriptor, so that a link swapped in between is never read. From a part that does not exist
// on, the rest is taken as it is: the save makes the file there or fails.
fs::path ResolveTrustedPath(const fs::path& path, std::string_view text) {
  constexpr int kMaxLinks = 40;
  std::vector<std::string> rest;  // the parts still to walk, the next one last
  auto push = [&rest](const fs::path& parts) {
    std::vector<std::string> in_order;
    for (const fs::path& part : parts.relative_path()) in_order.push_back(part.string());
    rest.insert(rest.end(), in_order.rbegin(), in_order.rend());
  };
  push(path);
  fs::path done = path.root_path();
  for (int links = 0; !rest.empty();) {
    std::string part = std::move(rest.back());
    rest.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      done = done.parent_path();  // every part walked so far is a real folder
      continue;
    }
    fs::path next = done / part;
    Descriptor link(::open(next.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (link.Get() < 0) {
      if (errno != ENOENT) RaiseIo("write", text, errno);
      for (done = next; !rest.empty(); rest.pop_back()) done /= rest.back();
      return done;
    }
    struct stat info {};
    if (::fstat(link.Get(), &info) != 0) RaiseIo("write", text, errno);
    if (!S_ISLNK(info.st_mode)) {
      done = std::move(next);
      continue;
    }
    if (!IsTrustedOwner(info.st_uid)) {
      RaiseWrite(text, "the symbolic link '" + next.string() + "' belongs to another user");
    }
    if (++links > kMaxLinks) RaiseIo("write", text, ELOOP);
    std::string target(PATH_MAX, '\0');
    ssize_t length = ::readlinkat(link.Get(), "", target.data(), target.size());
    if (length < 0) RaiseIo("write", text, errno);
    if (static_cast<std::size_t>(length) == target.size()) RaiseIo("write", text, ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(length));
    fs::path linked(target);
    if (linked.is_absolute()) done = linked.root_path();
    push(linked);
  }
  return done;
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

// 0 once the descriptor holds the lock (LOCK_SH or LOCK_EX), ETIMEDOUT when the deadline passes
// first. Tried once without waiting before any clock is read.
int LockBefore(int fd, int operation, Clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return ETIMEDOUT;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// The lock that the saves of one file take turns with, beside the file itself: a lock file that
// exists only while a save holds it. A save that gets the lock of a file its holder removed
// meanwhile tries the one at the path anew, so that two saves never hold different files.
class FolderLock {
 public:
  // None when the lock file is not to be used: when it belongs to neither the running user nor
  // root (who could hold it forever, or leave it so that this user cannot open it, so it is never
  // opened), or when the folder takes no new file (the error is left in `refused`).
  static std::optional<FolderLock> Take(const fs::path& target, Clock::time_point deadline,
                                        std::string_view text, std::chrono::milliseconds wait,
                                        int& refused) {
    fs::path path = target.parent_path() / (HiddenStem(target) + "lock");
    for (;;) {
      if (Clock::now() > deadline) RaiseLocked("write", text, wait);
      struct stat seen {};
      const bool exists = ::lstat(path.c_str(), &seen) == 0;
      if (!exists && errno != ENOENT) RaiseIo("write", text, errno);
      if (exists && (!S_ISREG(seen.st_mode) || !IsTrustedOwner(seen.st_uid))) return std::nullopt;
      Descriptor fd(::open(path.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                               (exists ? 0 : O_CREAT | O_EXCL),
                           S_IRUSR | S_IWUSR));
      if (fd.Get() < 0) {
        if (exists ? errno == ENOENT : errno == EEXIST) continue;  // gone or made meanwhile
        if (exists && errno == EACCES) return std::nullopt;        // root's, closed to this user
        if (!exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
          refused = errno;
          return std::nullopt;
        }
        RaiseIo("write", text, errno);
      }
      struct stat held {};
      if (::fstat(fd.Get(), &held) != 0) RaiseIo("write", text, errno);
      if (exists && !SameFile(held, seen)) continue;  // replaced between the look and the open
      if (int error = LockBefore(fd.Get(), LOCK_EX, deadline); error != 0) {
        if (error == ETIMEDOUT) RaiseLocked("write", text, wait);
        RaiseIo("write", text, error);
      }
      struct stat named {};
      if (::lstat(path.c_str(), &named) == 0 && SameFile(held, named)) {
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

bool IsNewFileName(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9');
                     });
}

// What killed saves left beside the file: names of exactly the form this store gives its new
// files, regular files of the running user, and of those only the ones no running save holds
// (each holds its own until it is renamed or removed), whichever lock this save has.
void RemoveLeftovers(const fs::path& target) noexcept {
  const std::string prefix = HiddenStem(target) + std::string(kNewFileInfix);
  DIR* folder = ::opendir(target.parent_path().c_str());
  if (folder == nullptr) return;
  const uid_t self = ::geteuid();
  while (const dirent* entry = ::readdir(folder)) {
    if (!IsNewFileName(entry->d_name, prefix)) continue;
    struct stat seen {}, held{};
    if (::fstatat(::dirfd(folder), entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(seen.st_mode) || seen.st_uid != self) {
      continue;
    }
    Descriptor fd(::openat(::dirfd(folder), entry->d_name,
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() >= 0 && ::fstat(fd.Get(), &held) == 0 && SameFile(held, seen) &&
        ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
  }
  ::closedir(folder);
}

// The content of the locked file, read anew; none when it cannot be read or holds more than a
// whole-file read takes.
std::optional<std::string> ReadLocked(const fs::path& target, const struct stat& locked) {
  if (IsLargerThan(locked, kWholeFileBound)) return std::nullopt;
  Descriptor fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0 || !SameFile(info, locked)) {
    return std::nullopt;
  }
  std::string content;
  if (!ReadUpTo(fd.Get(), info, kWholeFileBound, content) || content.size() > kWholeFileBound) {
    return std::nullopt;
  }
  return content;
}

void SyncFolder(const fs::path& folder) noexcept {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename itself has happened
  ::close(fd);
}

// A write that crosses the process's file-size limit is cut short and the process then ended by
// SIGXFSZ, halfway through; a reservation does not check that limit. So it is checked before
// anything is written.
void CheckFileSizeLimit(std::size_t length, std::string_view text) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      length > limit.rlim_cur) {
    RaiseIo("write", text, EFBIG);
  }
}

// Writes all of `bytes` from offset 0, in one call unless the system takes less at a time.
bool WriteAllFromStart(int fd, std::string_view bytes) noexcept {
  off_t at = 0;
  while (!bytes.empty()) {
    ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    at += written;
  }
  return true;
}

// Renames only while nothing stands at `to`; where the file system cannot tell, as rename does.
int RenameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  return ::rename(from, to);
}

// A new file beside the target under a save's own name, locked for as long as it carries that
// name, so that no other save takes it for a leftover. None when the folder takes no new file
// (errno says why).
std::optional<std::pair<std::string, Descriptor>> MakeNewFile(const fs::path& target) {
  const std::string pattern =
      (target.parent_path() / (HiddenStem(target) + std::string(kNewFileInfix) + "XXXXXX"))
          .string();
  for (;;) {
    std::string name = pattern;
    Descriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.Get() < 0) return std::nullopt;
    struct stat made {}, named{};
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(fd.Get(), &made) == 0 &&
        ::lstat(name.c_str(), &named) == 0 && SameFile(made, named)) {
      return std::pair(std::move(name), std::move(fd));
    }
    // Taken for a leftover by another save in the instant before it was locked: made anew.
  }
}

// A new file beside the target, on the disk, renamed over it: with the existing file's owner,
// group and mode, or, when there is none, owner-only and only while there still is none. False,
// with nothing left behind, when the new file cannot take the existing file's place (its owner or
// group, or a target that cannot be renamed over), or when another save made the file meanwhile.
bool WriteReplacement(const fs::path& target, std::string_view text, std::string_view content,
                      const struct stat* existing) {
  CheckFileSizeLimit(content.size(), text);
  auto made_file = MakeNewFile(target);
  if (!made_file) {
    if (existing != nullptr && (errno == EACCES || errno == EPERM)) return false;
    RaiseIo("write", text, errno);
  }
  auto& [temporary, fd] = *made_file;
  struct stat made {};
  if (existing != nullptr &&
      (::fstat(fd.Get(), &made) != 0 ||
       ((made.st_uid != existing->st_uid || made.st_gid != existing->st_gid) &&
        ::fchown(fd.Get(), existing->st_uid, existing->st_gid) != 0))) {
    ::unlink(temporary.c_str());
    return false;
  }

  // After the owner: a change of owner clears the set-user and set-group bits. The new file is
  // closed only after the rename, so that it stays locked while it carries the save's name;
  // fsync has reported any lost write by then.
  mode_t mode = existing != nullptr ? existing->st_mode & 07777 : S_IRUSR | S_IWUSR;
  int error = 0;
  if (::fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), content) || ::fsync(fd.Get()) != 0) {
    error = errno;
  } else if ((existing != nullptr ? ::rename(temporary.c_str(), target.c_str())
                                  : RenameNoReplace(temporary.c_str(), target.c_str())) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    // A mount point, such as a single file bound into a container, is written in place.
    if (existing != nullptr && (error == EBUSY || error == EXDEV)) return false;
    if (existing == nullptr && error == EEXIST) return false;
    RaiseIo("write", text, error);
  }
  SyncFolder(target.parent_path());
  return true;
}

// Over the old bytes, so that the file stays the one it is (its links, owner, group, mode and
// mount). Every byte the new content needs is reserved before the first old one changes, so that
// a full disk or the file-size limit fails the save with the file as it was; where the file system
// cannot reserve, the order is kept and a full disk can still stop the overwrite partway. Shorter
// content is written padded with blanks to the old length and the file cut only after that, so
// that a run killed in between leaves the new document followed by white space, which loads as
// that document. What no order protects against: the kernel copies a write a page at a time, so
// a kill inside the one write of content longer than a page can leave its first pages new and
// the rest old.
void WriteInPlace(int fd, const struct stat& info, std::string_view text,
                  std::string_view content) {
  const auto old_size = static_cast<std::uintmax_t>(std::max<off_t>(info.st_size, 0));
  std::string padded;
  std::string_view bytes = content;
  // A file larger than any load takes holds nothing a kill could lose: not padded.
  if (old_size > content.size() && old_size <= kWholeFileBound) {
    padded.reserve(static_cast<std::size_t>(old_size));
    padded.assign(content);
    padded.resize(static_cast<std::size_t>(old_size), ' ');
    bytes = padded;
  }
  CheckFileSizeLimit(bytes.size(), text);
  int reserved;
  do {
    reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size()));
  } while (reserved != 0 && errno == EINTR);
  if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS) RaiseIo("write", text, errno);
  if (!WriteAllFromStart(fd, bytes) ||
      (old_size > content.size() && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) ||
      ::fsync(fd) != 0) {
    RaiseIo("write", text, errno);
  }
}

// A device or a FIFO: written as it is. The FIFO was opened without waiting so that one without
// a reader fails at once; its reader, however slow, then gets everything.
void WriteStream(Descriptor& fd, std::string_view text, std::string_view content) {
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      !WriteAll(fd.Get(), content) || fd.Close() != 0) {
    RaiseIo("write", text, errno);
  }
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

std::string ReadWholeFile(const FileReference& file, std::size_t max_bytes,
                          std::chrono::milliseconds lock_wait) {
  const std::string& text = file.Text();
  Descriptor fd(::open(file.FullPath().c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) RaiseIo("open", text, errno);
  // Where the file cannot be locked, no save can lock it either: it is read as it is.
  if (LockBefore(fd.Get(), LOCK_SH, Clock::now() + lock_wait) == ETIMEDOUT) {
    RaiseLocked("read", text, lock_wait);
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) RaiseIo("read", text, errno);
  if (IsLargerThan(info, max_bytes)) RaiseTooLarge(text, max_bytes);
  std::string content;
  if (!ReadUpTo(fd.Get(), info, max_bytes, content)) RaiseIo("read", text, errno);
  if (content.size() > max_bytes) RaiseTooLarge(text, max_bytes);
  return content;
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
  read.regular = S_ISREG(info.st_mode);
  if (!ReadUpTo(fd.Get(), info, max_bytes, read.content)) return failed(errno);
  if (read.content.size() > max_bytes) read.outcome = Outcome::TooLarge;
  return read;
}

bool ReplaceFileContent(const FileReference& file, std::string_view content,
                        const WriteCondition& condition, std::chrono::milliseconds lock_wait) {
  const std::string& text = file.Text();
  const fs::path target = ResolveTrustedPath(file.FullPath(), text);
  const Clock::time_point deadline = Clock::now() + lock_wait;

  std::optional<FolderLock> folder_lock;
  bool folder_tried = false;
  int folder_refused = 0;
  for (;;) {
    Descriptor fd;
    struct stat info {};
    for (;;) {
      if (Clock::now() > deadline) RaiseLocked("write", text, lock_wait);
      // The final name is not followed: a link put there since the links were read is refused.
      int opened =
          ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
          WriteStream(fd, text, content);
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
        if (folder_refused != 0) RaiseIo("write", text, folder_refused);
        if (::lstat(target.c_str(), &named) != 0) break;
        continue;  // made meanwhile
      }
      if (int error = LockBefore(fd.Get(), LOCK_EX, deadline); error != 0) {
        if (error == ETIMEDOUT) RaiseLocked("write", text, lock_wait);
        RaiseIo("write", text, error);
      }
      // Another save may have replaced the file while this one waited: the new one is the file
      // then. Looked at anew, for what it is now that it is held.
      if (::lstat(target.c_str(), &named) == 0 && SameFile(named, info)) {
        if (::fstat(fd.Get(), &info) != 0) RaiseIo("write", text, errno);
        break;
      }
    }

    if (folder_refused == 0) RemoveLeftovers(target);
    if (condition) {
      std::optional<std::string> stored;
      if (fd.Get() >= 0) stored = ReadLocked(target, info);
      if (!condition(stored)) return false;
    }
    if (fd.Get() < 0) {
      if (WriteReplacement(target, text, content, nullptr)) return true;
      continue;  // another save made the file meanwhile: this one saves over it
    }

    // Renamed over only when the new file is the same file to everyone else.
    bool replace = folder_refused == 0 && info.st_nlink == 1 &&
                   (::geteuid() == 0 || info.st_uid == ::geteuid());
    if (replace && WriteReplacement(target, text, content, &info)) return true;
    WriteInPlace(fd.Get(), info, text, content);
    if (fd.Close() != 0) RaiseIo("write", text, errno);
    return true;
  }
}

}  // namespace Quellmark::Platform::FileSystem

#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_reference.h"

// The operating system's files, folders and descriptors, for the store, the console and the
// command line's response files. Failures are IoError with the system's error text and the path
// as it was given.
namespace Quellmark::Platform::FileSystem {

// The one place where a system error becomes our failure: IoError "<what>: <the system's text>".
[[noreturn]] void RaiseIoError(std::string_view what, int error,
                               std::source_location where = std::source_location::current());

// Writes all of `content`, again after an interruption. False with errno set when a write fails.
bool WriteAll(int fd, std::string_view content) noexcept;

// One read into `buffer`, again after an interruption: the bytes read, 0 at the end, -1 with
// errno set on failure.
long ReadSome(int fd, std::span<char> buffer) noexcept;

// A separator goes between the parts unless the first is empty or already ends with one.
std::string Join(std::string_view first, std::string_view second);

// Creates the folder and its missing parents, each readable, writable and searchable by its owner
// only (they may hold credentials). Folders that exist are left as they are.
void CreateOwnerOnlyDirectories(const std::string& path);

// True only when the path names an existing file (links followed), not a folder; false on any
// error.
bool IsExistingFile(const FileReference& file) noexcept;

// How long a save waits for another run's save of the same file, and a load for a save.
inline constexpr std::chrono::milliseconds kLockWait = std::chrono::seconds(10);

// The most a whole file may hold to be read: far above any configuration (two tokens of at most
// 256,000 characters and the overrides), so that a huge file is refused instead of read.
inline constexpr std::size_t kWholeFileBound = std::size_t{16} << 20;

// The file's content, read under a shared lock, so that a save writing the file in place (which
// holds it exclusively) is waited for and never seen halfway. FileLockTimeoutError when the wait
// exceeds `lock_wait`, FileTooLargeError for more than `max_bytes` (by its size, and while
// reading); other failures are IoError.
std::string ReadWholeFile(const FileReference& file, std::size_t max_bytes = kWholeFileBound,
                          std::chrono::milliseconds lock_wait = kLockWait);

// A file read whole, but no further than a bound.
struct BoundedRead {
  enum class Outcome {
    Read,        // `content` is the whole file
    Missing,     // nothing to read there: no such file, or a folder
    TooLarge,    // the file holds more than the bound
    Unreadable,  // it cannot be opened or read: `failure` is the system's text
  };
  Outcome outcome = Outcome::Read;
  std::string content;
  std::string failure;
  bool regular = false;  // a regular file, which reads the same again
};

// Reads the file until it ends or more than `max_bytes` have been read; raises nothing for the
// file itself.
BoundedRead ReadFileUpTo(const FileReference& file, std::size_t max_bytes);

// Told what the file holds while the save has it locked (none when it is missing, is no regular
// file, cannot be read or is larger than kWholeFileBound); the save writes only when it answers
// true. It may be asked again when another save made the file meanwhile.
using WriteCondition = std::function<bool(const std::optional<std::string>& stored)>;

// Writes the content to the file and reports whether it did (false: the condition said no).
// - A symbolic link along the path is followed only when it belongs to the running user or to
//   root; otherwise nothing is written.
// - A character device or a FIFO is written in place, a FIFO only while it has a reader (then
//   waiting for it to take everything); anything else that is no regular file fails, and so does
//   a file nobody may write.
// - Saves of one file take turns on the file itself, held exclusively, and on a lock file
//   ".<name>.lock" beside it that exists while a save holds it. A lock file that neither the
//   running user nor root owns is never opened: the file alone is the lock then, and so where the
//   folder takes no new file. Waiting longer than `lock_wait` fails.
// - A regular file with one link that the new file can stand in for (same owner, group and mode)
//   is replaced whole: a new file ".<name>.quellmark-save-XXXXXX" beside it reaches the disk and
//   is renamed over it. Any other existing file, and one that cannot be renamed over (a mount
//   point), is written in place, keeping what it is: the new length is reserved first, then the
//   bytes are written over the old, then the file is cut to length. A new file is owner-only.
// - Those new files that killed saves left are removed: regular files of the running user that
//   no running save holds.
// A failure before the writing begins, the reservation included, leaves the file as it was.
// Never creates a folder.
bool ReplaceFileContent(const FileReference& file, std::string_view content,
                        const WriteCondition& condition = nullptr,
                        std::chrono::milliseconds lock_wait = kLockWait);

}  // namespace Quellmark::Platform::FileSystem

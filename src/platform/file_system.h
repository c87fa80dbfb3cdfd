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

std::string ReadWholeFile(const FileReference& file);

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
};

// Reads the file until it ends or more than `max_bytes` have been read; raises nothing for the
// file itself.
BoundedRead ReadFileUpTo(const FileReference& file, std::size_t max_bytes);

// How long a save waits for another run's save of the same file.
inline constexpr std::chrono::milliseconds kLockWait = std::chrono::seconds(10);

// Told what the file holds while the save has it locked (none when it is missing, is no regular
// file or cannot be read); the save writes only when it answers true.
using WriteCondition = std::function<bool(const std::optional<std::string>& stored)>;

// Writes the content to the file and reports whether it did (false: the condition said no).
// - A symbolic link is followed only when it belongs to the running user or to root; otherwise
//   nothing is written.
// - A character device or a FIFO is written in place, a FIFO without waiting for a reader;
//   anything else that is no regular file fails, and so does a file nobody may write.
// - Saves of one file take turns: a lock file ".<name>.lock" beside it, removed again, and the
//   file itself; where the folder takes no new file, the file alone. Waiting longer than
//   `lock_wait` fails. A save that holds the folder's lock removes what killed saves left there.
// - A regular file with one link that the new file can stand in for (same owner, group and mode)
//   is replaced whole: a new file beside it reaches the disk and is renamed over it. Any other
//   existing file is written in place, keeping what it is. A new file is owner-only.
// A failure before the writing begins leaves the file as it was. Never creates a folder.
bool ReplaceFileContent(const FileReference& file, std::string_view content,
                        const WriteCondition& condition = nullptr,
                        std::chrono::milliseconds lock_wait = kLockWait);

}  // namespace Quellmark::Platform::FileSystem

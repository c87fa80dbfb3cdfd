#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_reference.h"

// The few file operations the store needs. Failures are Platform::IoError with the system's
// error text and the path as it was given.
namespace Quellmark::Client::Config::FileSystem {

// A separator goes between the parts unless the first is empty or already ends with one.
std::string Join(std::string_view first, std::string_view second);

// Creates the folder and its missing parents, each readable, writable and searchable by its owner
// only (they may hold credentials). Folders that exist are left as they are.
void CreateOwnerOnlyDirectories(const std::string& path);

// True only when the path names an existing file (links followed), not a folder; false on any
// error.
bool IsExistingFile(const Platform::FileReference& file) noexcept;

std::string ReadWholeFile(const Platform::FileReference& file);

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
bool ReplaceFileContent(const Platform::FileReference& file, std::string_view content,
                        const WriteCondition& condition = nullptr,
                        std::chrono::milliseconds lock_wait = kLockWait);

}  // namespace Quellmark::Client::Config::FileSystem

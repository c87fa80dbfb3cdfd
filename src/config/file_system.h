#pragma once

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

// Replaces the file's content in one step: the content goes into a new owner-only file beside it,
// reaches the disk, and is renamed over the file. A link is followed and stays a link. On failure
// the file is untouched and nothing is left behind. Never creates a folder.
void ReplaceFileContent(const Platform::FileReference& file, std::string_view content);

}  // namespace Quellmark::Client::Config::FileSystem

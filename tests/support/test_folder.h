/*
 * Gives each test a fresh, uniquely named folder under gtest's TempDir, created by mkdtemp and
 * removed recursively when the TestFolder goes out of scope, plus small helpers that write, read,
 * stat and list files there.
 */
#pragma once

// For the tests: a fresh folder of their own, removed afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace Quellmark::Testing {

class TestFolder {
 public:
  TestFolder() {
    // mkdtemp replaces the six X's in place, so pattern holds the created folder's path
    // afterwards.
    std::string pattern =
        (std::filesystem::path(::testing::TempDir()) / "quellmark-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  ~TestFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind without notice.
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& Path() const noexcept { return path_; }
  // folder / "a.txt" gives a plain string path, ready for WriteFile, ReadFile or Mode.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline unsigned Mode(const std::string& path) {
  struct stat info {};
  // A missing file gives 0, the same as a file with no permission bits.
  if (::stat(path.c_str(), &info) != 0) return 0;
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type; 0100644
  // gives 0644.
  return info.st_mode & 07777;
}

// Names in the folder, for checking that nothing stray is left behind.
inline std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted because directory_iterator visits entries in no set order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace Quellmark::Testing

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Quellmark::Platform {

// A file named by a path: keeps the text exactly as given and the full path it resolved to
// against the working folder when it was made. Every file operation uses the full path.
class FileReference {
 public:
  explicit FileReference(std::string text);

  const std::string& Text() const noexcept { return text_; }
  const std::filesystem::path& FullPath() const noexcept { return full_path_; }

 private:
  std::string text_;
  std::filesystem::path full_path_;
};

}  // namespace Quellmark::Platform

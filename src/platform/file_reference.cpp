/*
 * Keeps the given text and its lexically normalized absolute path, or the normalized text itself
 * when absolute fails.
 */
#include "platform/file_reference.h"

#include <system_error>

namespace Quellmark::Platform {

FileReference::FileReference(std::string text) : text_(std::move(text)) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(text_, ec);
  full_path_ = (ec ? std::filesystem::path(text_) : absolute).lexically_normal();
}

}  // namespace Quellmark::Platform

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Quellmark::Platform {

// The "charset" parameter of a content type: trimmed, unquoted; nullopt when there is none.
std::optional<std::string> CharsetOf(std::string_view content_type);

// A reply body as UTF-8 text. The content type's character set decides when it names one (an
// unknown name raises InvalidOperationError); else a byte-order mark (UTF-8, UTF-16 LE/BE,
// UTF-32 LE/BE); else UTF-8. A leading byte-order mark never becomes part of the text, and
// undecodable bytes become U+FFFD. A well-formed UTF-8 body is moved, not copied.
std::string DecodeText(std::string body, std::optional<std::string_view> content_type);

// Whether DecodeText gives back, unchanged, every body that is well-formed UTF-8 and does not
// begin with a byte-order mark: the content type names no character set, or UTF-8.
bool DecodesUtf8Unchanged(std::optional<std::string_view> content_type);

}  // namespace Quellmark::Platform

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Quellmark::Platform {

// The "charset" parameter of a content type: trimmed, unquoted; nullopt when there is none.
std::optional<std::string> CharsetOf(std::string_view content_type);

// The most text that decoding makes beside a body: a byte can become three (U+FFFD, or the euro
// sign of windows-1252), and the text is held beside the body while it is made.
inline constexpr std::size_t kMaxDecodedText = std::size_t{256} << 20;

// A reply body as UTF-8 text. The content type's character set decides when it names one (an
// unknown name raises InvalidOperationError); else a byte-order mark (UTF-8, UTF-16 LE/BE,
// UTF-32 LE/BE); else UTF-8. A leading byte-order mark never becomes part of the text, and
// undecodable bytes become U+FFFD. A well-formed UTF-8 body is moved, not copied; a text that
// has to be made may be at most `max_text` bytes, else InvalidDataError names the limit.
std::string DecodeText(std::string body, std::optional<std::string_view> content_type,
                       std::size_t max_text = kMaxDecodedText);

// Whether DecodeText gives back, unchanged, every body that is well-formed UTF-8 and does not
// begin with a byte-order mark: the content type names no character set, or UTF-8.
bool DecodesUtf8Unchanged(std::optional<std::string_view> content_type);

}  // namespace Quellmark::Platform

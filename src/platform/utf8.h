#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Quellmark::Platform {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes the code point at text[at] (at < text.size()) and advances `at`. An ill-formed sequence
// (a bad lead byte, a truncated or overlong sequence, a surrogate, a value above U+10FFFF) yields
// U+FFFD and advances by its maximal subpart, as Unicode recommends.
char32_t DecodeUtf8(std::string_view text, std::size_t& at) noexcept;

// A surrogate or a value above U+10FFFF is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t code_point);

bool IsWellFormedUtf8(std::string_view text) noexcept;

// The text with every ill-formed sequence replaced by U+FFFD.
std::string ToWellFormedUtf8(std::string_view text);

// Length in bytes of ToWellFormedUtf8(text): up to three times the text's.
std::size_t WellFormedUtf8Length(std::string_view text) noexcept;

// Length in UTF-16 code units of the text decoded as above.
std::size_t Utf16Length(std::string_view text) noexcept;

}  // namespace Quellmark::Platform

#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace Quellmark::Platform {

char32_t DecodeUtf8(std::string_view text, std::size_t& at) noexcept {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  int length;
  char32_t cp;
  unsigned char lower = 0x80, upper = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    ++at;
    return kReplacementCharacter;
  }
  std::size_t i = at + 1;
  for (int k = 1; k < length; ++k, ++i) {
    if (i >= text.size()) {
      at = i;
      return kReplacementCharacter;
    }
    unsigned char b = byte(i);
    unsigned char lo = k == 1 ? lower : 0x80, hi = k == 1 ? upper : 0xBF;
    if (b < lo || b > hi) {
      at = i;  // the maximal subpart ends before the offending byte
      return kReplacementCharacter;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  at = i;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // A surrogate or a value beyond Unicode has no UTF-8 form.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsWellFormedUtf8(std::string_view text) noexcept {
  for (std::size_t at = 0; at < text.size();) {
    // Replies are mostly ASCII: eight bytes at a time while no byte has its high bit set.
    if (std::uint64_t word; text.size() - at >= 8) {
      std::memcpy(&word, text.data() + at, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        at += 8;
        continue;
      }
    }
    std::size_t before = at;
    if (DecodeUtf8(text, at) == kReplacementCharacter &&
        text.substr(before, at - before) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

std::string ToWellFormedUtf8(std::string_view text) {
  if (IsWellFormedUtf8(text)) return std::string(text);
  std::string out;
  // Sized at once: a text of ill-formed bytes grows to three times its length.
  out.reserve(WellFormedUtf8Length(text));
  for (std::size_t at = 0; at < text.size();) AppendUtf8(out, DecodeUtf8(text, at));
  return out;
}

std::size_t WellFormedUtf8Length(std::string_view text) noexcept {
  std::size_t length = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t cp = DecodeUtf8(text, at);
    length += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  return length;
}

std::size_t Utf16Length(std::string_view text) noexcept {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) units += DecodeUtf8(text, at) > 0xFFFF ? 2 : 1;
  return units;
}

}  // namespace Quellmark::Platform

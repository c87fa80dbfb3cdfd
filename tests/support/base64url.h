/*
 * Holds a single inline encoder that turns raw bytes into the URL-safe base64 alphabet and never
 * emits '=' padding.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Quellmark::Testing {

// base64url without padding, as compact tokens carry their parts.
inline std::string Base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 0x3F];
    }
  }
  // The 2 or 4 leftover bits are shifted up to fill one last character, so one byte gives 2
  // characters and two bytes give 3.
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
  return out;
}

}  // namespace Quellmark::Testing

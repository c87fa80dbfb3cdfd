/*
 * Supplies the member hashes and the fixed-format time text that the records build their hashes
 * and text forms from. Type names and strings go through std::hash cut to 32 bits, and an absent
 * string hashes to 0.
 */
#include "api/models/record_text.h"

#include <cstdio>
#include <functional>

namespace Quellmark::Client::Api::Models::detail {

std::int32_t TypeHash(std::string_view type_name) noexcept {
  return static_cast<std::int32_t>(std::hash<std::string_view>{}(type_name));
}

std::int32_t HashOf(const Platform::DateTime& time) noexcept {
  auto ticks = static_cast<std::uint64_t>(time.Ticks());
  // Folds the high half of the ticks into the low half: 0x1_0000_0002 gives 2 xor 1 = 3.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(ticks) ^
                                   static_cast<std::uint32_t>(ticks >> 32));
}

std::int32_t HashOf(const std::optional<std::string>& text) noexcept {
  return text ? static_cast<std::int32_t>(std::hash<std::string>{}(*text)) : 0;
}

std::string InvariantText(const Platform::DateTime& time) {
  Platform::CivilTime c = time.Civil();
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", c.month, c.day, c.year, c.hour,
                c.minute, c.second);
  return text;
}

}  // namespace Quellmark::Client::Api::Models::detail

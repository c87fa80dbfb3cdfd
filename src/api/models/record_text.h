#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/date_time.h"

// Pieces shared by the records' text forms and hashes.
namespace Quellmark::Client::Api::Models::detail {

// 32-bit arithmetic that wraps around.
inline std::int32_t Combine(std::int32_t running, std::int32_t member) noexcept {
  constexpr std::uint32_t kMultiplier = static_cast<std::uint32_t>(-1521134295);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(running) * kMultiplier +
                                   static_cast<std::uint32_t>(member));
}

std::int32_t TypeHash(std::string_view type_name) noexcept;
std::int32_t HashOf(const Platform::DateTime& time) noexcept;
std::int32_t HashOf(const std::optional<std::string>& text) noexcept;

// "MM/dd/yyyy HH:mm:ss" of the time as stored.
std::string InvariantText(const Platform::DateTime& time);

}  // namespace Quellmark::Client::Api::Models::detail

#pragma once

#include <optional>

#include "platform/date_time.h"
#include "platform/jwt_reader.h"

namespace Quellmark::Client {

struct JwtSecurityTokenExtensions {
  // (valid-to - now) / (valid-to - valid-from) in seconds; 0 once run out; -1 without a token.
  static double GetRemainingFraction(const std::optional<Platform::DecodedToken>& token,
                                     Platform::DateTime now = Platform::DateTime::UtcNow());
  // True without a token, or when valid-to is not after now.
  static bool IsExpired(const std::optional<Platform::DecodedToken>& token,
                        Platform::DateTime now = Platform::DateTime::UtcNow());
};

}  // namespace Quellmark::Client

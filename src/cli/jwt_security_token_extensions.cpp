/*
 * Measures a decoded token's remaining life from its valid-from and valid-to ticks, converted to
 * seconds as doubles. For example, valid-from 0, valid-to 10000 s and now 7000 s gives 3000 /
 * 10000 = 0.3.
 */
#include "cli/jwt_security_token_extensions.h"

namespace Quellmark::Client {

double JwtSecurityTokenExtensions::GetRemainingFraction(
    const std::optional<Platform::DecodedToken>& token, Platform::DateTime now) {
  if (!token) return -1.0;
  Platform::DateTime valid_to = token->ValidTo();
  // An exhausted token returns 0 without dividing. The lifetime itself is not checked, so equal
  // valid-from and valid-to gives infinity.
  if (valid_to <= now) return 0.0;
  constexpr double kTicksPerSecond = Platform::DateTime::kTicksPerSecond;
  double left = static_cast<double>(valid_to - now) / kTicksPerSecond;
  double lifetime = static_cast<double>(valid_to - token->ValidFrom()) / kTicksPerSecond;
  return left / lifetime;
}

bool JwtSecurityTokenExtensions::IsExpired(const std::optional<Platform::DecodedToken>& token,
                                           Platform::DateTime now) {
  return !token || token->ValidTo() <= now;
}

}  // namespace Quellmark::Client

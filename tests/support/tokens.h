#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "support/base64url.h"

namespace Quellmark::Testing {

// An unsigned compact token: base64url header "." base64url payload "." signature.
std::string MakeToken(const nlohmann::ordered_json& payload,
                      const nlohmann::ordered_json& header = {{"alg", "HS256"}, {"typ", "JWT"}},
                      const std::string& signature = "c2lnbmF0dXJl");

// Seconds since 1970 now, for "iat", "nbf" and "exp".
std::int64_t NowSeconds();

// A session-like token running from `from` to `to` seconds relative to now; `padding` characters
// in a claim of their own make it longer.
std::string TokenValidBetween(std::int64_t from, std::int64_t to,
                              const std::string& email = "user@example.com",
                              std::size_t padding = 0);

}  // namespace Quellmark::Testing

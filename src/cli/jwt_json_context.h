#pragma once

#include <string>

#include "platform/json_value.h"

namespace Quellmark::Client {

// Writes a token's header or payload as indented JSON: two blanks a level, "\n" line ends, keys and
// texts with the system's escaping, members in the token's order, integers exactly as the token
// holds them.
class JwtJsonContext {
 public:
  static const JwtJsonContext& Default();
  std::string Write(const Platform::JsonValue& map) const;

 private:
  JwtJsonContext() = default;
};

}  // namespace Quellmark::Client

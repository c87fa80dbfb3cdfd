#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace Quellmark::Client {

// Writes a token's header or payload as indented JSON: two blanks a level, "\n" line ends, keys and
// texts with the system's escaping, members in the token's order.
class JwtJsonContext {
 public:
  static const JwtJsonContext& Default();
  std::string Write(const nlohmann::ordered_json& map) const;

 private:
  JwtJsonContext() = default;
};

}  // namespace Quellmark::Client

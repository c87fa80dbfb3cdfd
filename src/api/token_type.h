#pragma once

#include <cstdint>

namespace Quellmark::Client::Api {

// The kind of token asked of the account service; sent as its integer value.
enum class TokenType : std::int32_t {
  Session = 0,
  Access = 1,
};

}  // namespace Quellmark::Client::Api

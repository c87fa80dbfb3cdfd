#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"
#include "platform/json_value.h"

namespace Quellmark::Platform {

// One claim of a token's payload: the member name and the value's text form.
struct Claim {
  std::string Type;
  std::string Value;

  friend bool operator==(const Claim&, const Claim&) = default;
};

// What a compact JSON Web Token holds, read without any check of signature, issuer, audience or
// lifetime. A five-part (encrypted) token carries its header only.
class DecodedToken {
 public:
  // JSON objects in the token's member order; numbers keep their text. In the payload "iss" and
  // "jti" are always texts, and "sub" when it held a string or a number, in the text form that
  // Claims() gives a value.
  const JsonValue& Header() const noexcept { return header_; }
  const JsonValue& Payload() const noexcept { return payload_; }

  // One claim per payload member in the payload's order, one per element of an array member.
  // A null value gives "", a string itself, anything else its compact JSON text (JsonValue's
  // CompactText).
  const std::vector<Claim>& Claims() const noexcept { return claims_; }

  // UTC times from "iat", "nbf" and "exp"; tick 0 when the claim is missing.
  DateTime IssuedAt() const noexcept { return issued_at_; }
  DateTime ValidFrom() const noexcept { return valid_from_; }
  DateTime ValidTo() const noexcept { return valid_to_; }

 private:
  friend class JwtReader;
  DecodedToken();

  JsonValue header_;
  JsonValue payload_;
  std::vector<Claim> claims_;
  DateTime issued_at_;
  DateTime valid_from_;
  DateTime valid_to_;
};

class JwtReader {
 public:
  static constexpr std::size_t kDefaultMaximumTokenSize = 256'000;

  JwtReader() = default;
  explicit JwtReader(std::size_t maximum_token_size) : maximum_token_size_(maximum_token_size) {}

  std::size_t MaximumTokenSize() const noexcept { return maximum_token_size_; }

  // The shape of a compact token: at most MaximumTokenSize() characters, three parts (the first
  // two non-empty) or five parts (all but the second non-empty) of base64url characters, joined
  // by dots; one line feed at the very end is tolerated. Says nothing about the content.
  bool CanReadToken(std::optional<std::string_view> text) const noexcept;

  // Decodes header and payload. Raises ArgumentError for a text that fails CanReadToken and
  // TokenError, naming what was wrong but never quoting the token, for one that does not decode.
  DecodedToken ReadToken(std::string_view text) const;

 private:
  std::size_t maximum_token_size_ = kDefaultMaximumTokenSize;
};

}  // namespace Quellmark::Platform

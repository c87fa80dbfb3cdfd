/*
 * Builds test tokens in compact form: header and payload are dumped as ordered_json, so their keys
 * keep insertion order, then base64url-encoded and joined with the signature. TokenValidBetween
 * sets the time claims from the current wall-clock second.
 */
#include "support/tokens.h"

#include <chrono>

namespace Quellmark::Testing {

std::string MakeToken(const nlohmann::ordered_json& payload, const nlohmann::ordered_json& header,
                      const std::string& signature) {
  return Base64Url(header.dump()) + "." + Base64Url(payload.dump()) + "." + signature;
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string TokenValidBetween(std::int64_t from, std::int64_t to, const std::string& email,
                              std::size_t padding) {
  std::int64_t now = NowSeconds();
  nlohmann::ordered_json payload = {
      {"email", email}, {"iat", now + from}, {"nbf", now + from}, {"exp", now + to}};
  // With padding 0 the payload has no "pad" claim at all.
  if (padding > 0) payload["pad"] = std::string(padding, 'p');
  return MakeToken(payload);
}

}  // namespace Quellmark::Testing

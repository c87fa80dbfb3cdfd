// The token shape test on arbitrary text, and decoding of every text that passes it. An input
// that starts with '!' is a recipe rather than a token: the lines after the '!' are each
// base64url-encoded and joined by dots, so the fuzzer reaches the header and payload readers.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/jwt_reader.h"
#include "support/base64url.h"

namespace {

namespace Platform = Quellmark::Platform;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "token: %s\n", what);
  std::abort();
}

using Quellmark::Testing::Base64Url;

std::string FromRecipe(std::string_view lines) {
  std::string token;
  for (;;) {
    std::size_t end = lines.find('\n');
    token += Base64Url(lines.substr(0, end));
    if (end == std::string_view::npos) break;
    token += '.';
    lines.remove_prefix(end + 1);
  }
  return token;
}

std::size_t Parts(std::string_view text) {
  std::size_t parts = 1;
  for (char c : text) parts += c == '.';
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Platform::JwtReader reader;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string text =
      input.starts_with('!') ? FromRecipe(input.substr(1)) : std::string(input);

  if (!reader.CanReadToken(text)) {
    try {
      (void)reader.ReadToken(text);
    } catch (const Platform::ArgumentError&) {
      return 0;
    }
    Fail("a text that fails the shape test was decoded");
  }

  try {
    Platform::DecodedToken token = reader.ReadToken(text);
    if (!token.Header().IsObject()) Fail("the header is not an object");
    if (!token.Payload().IsObject()) Fail("the payload is not an object");
    if (Parts(text) == 5 &&
        (!token.Payload().Empty() || !token.Claims().empty() || token.IssuedAt().Ticks() != 0 ||
         token.ValidFrom().Ticks() != 0 || token.ValidTo().Ticks() != 0)) {
      Fail("an encrypted token has a decoded payload");
    }
    std::size_t claims = 0;
    for (const auto& member : token.Payload().Elements()) {
      claims += member.IsArray() ? member.Size() : 1;
    }
    if (token.Claims().size() != claims) Fail("claims and payload members do not match");
  } catch (const Platform::TokenError&) {
  }
  return 0;
}

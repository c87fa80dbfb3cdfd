#include "platform/jwt_reader.h"

#include <array>
#include <cstdint>
#include <limits>

#include "platform/error.h"
#include "platform/json_reader.h"

namespace Quellmark::Platform {

namespace {

constexpr bool IsBase64UrlCharacter(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

int Base64UrlValue(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '-' ? 62 : 63;
}

// The characters were checked by the shape test; only the length can still be wrong.
std::optional<std::string> DecodeBase64Url(std::string_view part) {
  if (part.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(part.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : part) {
    bits = (bits << 6) | static_cast<std::uint32_t>(Base64UrlValue(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

JsonValue DecodeJsonPart(std::string_view part, const std::string& what) {
  std::optional<std::string> bytes = DecodeBase64Url(part);
  if (!bytes) throw TokenError("The token's " + what + " is not base64url-encoded.");
  std::string_view json = *bytes;
  // A part that opens with a byte-order mark has always been read past it.
  if (json.starts_with(kByteOrderMark)) json.remove_prefix(kByteOrderMark.size());
  JsonValue value;
  bool too_deep = false;
  try {
    value = JsonValue::Parse(json, &too_deep);
  } catch (const JsonError&) {
    // The reader's message would quote the place in the credential; it names the fault only.
    if (too_deep) {
      throw TokenError("The token's " + what + " is nested deeper than " +
                       std::to_string(JsonSaxReader::kMaxDepth) + " levels.");
    }
    throw TokenError("The token's " + what + " is not valid JSON.");
  }
  if (!value.IsObject()) throw TokenError("The token's " + what + " is not a JSON object.");
  return value;
}

std::string TextForm(const JsonValue& value) {
  if (value.IsNull()) return {};
  if (value.IsString()) return value.Text();
  return value.CompactText();
}

std::int64_t WholeSeconds(const JsonValue& value) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::string& number = value.Text();
  if (IsJsonInteger(number)) {
    if (std::optional<std::int64_t> seconds = JsonInteger(number)) return *seconds;
    return number.starts_with('-') ? kMin : kMax;
  }
  double seconds = JsonDouble(number);
  // 2^63 is exact as a double; anything at or beyond it would not convert.
  if (seconds >= 9223372036854775808.0) return kMax;
  if (seconds <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(seconds);  // truncates toward zero
}

// "iss" and "jti" are texts whatever the token holds, "sub" when it holds a string or a number
// (any other "sub" stays as it is); each in the text form of the claims.
void MakeTextMembers(JsonValue& payload) {
  for (std::string_view name : {"iss", "jti", "sub"}) {
    const JsonValue* value = payload.Find(name);
    if (value == nullptr || value->IsString()) continue;
    if (name == "sub" && !value->IsNumber()) continue;
    payload.Set(std::string(name), JsonValue::String(TextForm(*value)));
  }
}

DateTime TimeClaim(const JsonValue& payload, const char* name) {
  const JsonValue* found = payload.Find(name);
  if (found == nullptr) return DateTime(0, DateTimeKind::Utc);
  if (!found->IsNumber()) {
    throw TokenError(std::string("The token's \"") + name + "\" claim is not a number.");
  }
  return DateTime::FromUnixSeconds(WholeSeconds(*found));
}

// Splits a text of the right shape into its parts, without the tolerated final line feed.
std::vector<std::string_view> Parts(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

DecodedToken::DecodedToken()
    : header_(JsonValue::Object()),
      payload_(JsonValue::Object()),
      issued_at_(0, DateTimeKind::Utc),
      valid_from_(0, DateTimeKind::Utc),
      valid_to_(0, DateTimeKind::Utc) {}

bool JwtReader::CanReadToken(std::optional<std::string_view> text) const noexcept {
  if (!text || text->empty() || text->size() > maximum_token_size_) return false;
  std::string_view t = *text;
  if (t.back() == '\n') t.remove_suffix(1);
  std::array<std::size_t, 5> lengths{};
  std::size_t part = 0;
  for (char c : t) {
    if (c == '.') {
      if (++part == lengths.size()) return false;  // a sixth part
    } else if (IsBase64UrlCharacter(c)) {
      ++lengths[part];
    } else {
      return false;
    }
  }
  if (part == 2) return lengths[0] > 0 && lengths[1] > 0;
  if (part == 4) return lengths[0] > 0 && lengths[2] > 0 && lengths[3] > 0 && lengths[4] > 0;
  return false;
}

DecodedToken JwtReader::ReadToken(std::string_view text) const {
  if (!CanReadToken(text)) {
    throw ArgumentError("The text does not have the shape of a compact JSON Web Token.");
  }
  std::vector<std::string_view> parts = Parts(text);
  DecodedToken token;
  token.header_ = DecodeJsonPart(parts[0], "header");
  if (parts.size() == 5) return token;  // the payload is encrypted

  token.payload_ = DecodeJsonPart(parts[1], "payload");
  for (std::size_t i = 0; i < token.payload_.Size(); ++i) {
    const std::string& type = token.payload_.NameAt(i);
    const JsonValue& value = token.payload_.At(i);
    if (value.IsArray()) {
      for (const JsonValue& element : value.Elements()) {
        token.claims_.push_back({type, TextForm(element)});
      }
    } else {
      token.claims_.push_back({type, TextForm(value)});
    }
  }
  MakeTextMembers(token.payload_);
  token.issued_at_ = TimeClaim(token.payload_, "iat");
  token.valid_from_ = TimeClaim(token.payload_, "nbf");
  token.valid_to_ = TimeClaim(token.payload_, "exp");
  return token;
}

}  // namespace Quellmark::Platform

#include "platform/jwt_reader.h"

#include <array>
#include <cstdint>
#include <limits>

#include "platform/error.h"
#include "platform/json_text.h"

namespace Quellmark::Platform {

namespace {

using Json = nlohmann::ordered_json;

// Deeper documents are refused, so that the text forms below cannot run out of stack.
constexpr int kMaxDepth = 64;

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

Json DecodeJsonPart(std::string_view part, const std::string& what) {
  std::optional<std::string> bytes = DecodeBase64Url(part);
  if (!bytes) throw TokenError("The token's " + what + " is not base64url-encoded.");
  // The parser takes a NUL byte for the end of its input and would accept what follows it.
  if (bytes->find('\0') != std::string::npos) {
    throw TokenError("The token's " + what + " is not valid JSON.");
  }
  bool too_deep = false;
  Json::parser_callback_t watch_depth = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
      too_deep = true;
    }
    return true;
  };
  Json value =
      Json::parse(*bytes, watch_depth, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (too_deep) {
    throw TokenError("The token's " + what + " is nested deeper than " + std::to_string(kMaxDepth) +
                     " levels.");
  }
  if (value.is_discarded()) throw TokenError("The token's " + what + " is not valid JSON.");
  if (!value.is_object()) throw TokenError("The token's " + what + " is not a JSON object.");
  return value;
}

void AppendCompact(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, key);
        out += ':';
        AppendCompact(out, member);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        AppendCompact(out, element);
      }
      out += ']';
      break;
    }
    case Json::value_t::string:
      AppendJsonString(out, value.get_ref<const std::string&>());
      break;
    default:
      out += value.dump();
  }
}

std::string TextForm(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  std::string out;
  AppendCompact(out, value);
  return out;
}

std::int64_t WholeSeconds(const Json& value) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (value.is_number_unsigned()) {
    auto seconds = value.get<std::uint64_t>();
    return seconds > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(seconds);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  double seconds = value.get<double>();
  // 2^63 is exact as a double; anything at or beyond it would not convert.
  if (seconds >= 9223372036854775808.0) return kMax;
  if (seconds <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(seconds);  // truncates toward zero
}

DateTime TimeClaim(const Json& payload, const char* name) {
  auto found = payload.find(name);
  if (found == payload.end()) return DateTime(0, DateTimeKind::Utc);
  if (!found->is_number()) {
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
    : header_(Json::object()),
      payload_(Json::object()),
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
  for (const auto& [type, value] : token.payload_.items()) {
    if (value.is_array()) {
      for (const Json& element : value) token.claims_.push_back({type, TextForm(element)});
    } else {
      token.claims_.push_back({type, TextForm(value)});
    }
  }
  token.issued_at_ = TimeClaim(token.payload_, "iat");
  token.valid_from_ = TimeClaim(token.payload_, "nbf");
  token.valid_to_ = TimeClaim(token.payload_, "exp");
  return token;
}

}  // namespace Quellmark::Platform

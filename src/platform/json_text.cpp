#include "platform/json_text.h"

#include "platform/utf8.h"

namespace Quellmark::Platform {

namespace {

void AppendUnit(std::string& out, char32_t unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view text) {
  // Every input byte gives at least one output byte, so the input size is a lower bound for the
  // growth.
  out.reserve(out.size() + text.size());
  for (std::size_t at = 0; at < text.size();) {
    char c = text[at];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // The branch continues without stepping at, so DecodeUtf8 must move at past what it read.
      char32_t cp = DecodeUtf8(text, at);
      if (cp > 0xFFFF) {
        // Above U+FFFF the value becomes a UTF-16 pair. For U+1F600, subtracting 0x10000 leaves
        // 0xF600, giving D83D and then DE00.
        cp -= 0x10000;
        AppendUnit(out, 0xD800 + (cp >> 10));
        AppendUnit(out, 0xDC00 + (cp & 0x3FF));
      } else {
        AppendUnit(out, cp);
      }
      continue;
    }
    ++at;
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
      case '&':
      case '\'':
      case '+':
      case '<':
      case '>':
      case '`':
        AppendUnit(out, static_cast<unsigned char>(c));
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          AppendUnit(out, static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  AppendJsonEscaped(out, text);
  out += '"';
}

std::string JsonString(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

}  // namespace Quellmark::Platform

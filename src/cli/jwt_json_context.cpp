/*
 * Pretty-prints a JSON value by recursion. WriteValue appends to one shared string, starting a new
 * line indented two blanks per depth before each member and before the closing bracket. Texts,
 * numbers and literals are left to the value's own compact form. Default hands out one shared
 * writer.
 */
#include "cli/jwt_json_context.h"

#include "platform/json_text.h"

namespace Quellmark::Client {

namespace {

using Platform::JsonValue;

void WriteValue(std::string& out, const JsonValue& value, int depth) {
  auto line_end = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (value.GetKind()) {
    case JsonValue::Kind::Object:
    case JsonValue::Kind::Array: {
      const bool object = value.IsObject();
      // Empty containers stay on one line with no line break inside.
      if (value.Empty()) {
        out += object ? "{}" : "[]";
        return;
      }
      out += object ? '{' : '[';
      for (std::size_t i = 0; i < value.Size(); ++i) {
        // The comma goes before the line break, so the last member has none.
        if (i > 0) out += ',';
        line_end(depth + 1);
        if (object) {
          Platform::AppendJsonString(out, value.NameAt(i));
          out += ": ";
        }
        WriteValue(out, value.At(i), depth + 1);
      }
      line_end(depth);
      out += object ? '}' : ']';
      return;
    }
    default:
      // Texts, numbers, true, false and null in their compact form.
      value.AppendCompactText(out);
      return;
  }
}

}  // namespace

const JwtJsonContext& JwtJsonContext::Default() {
  // A function-local static is built once, thread-safely, on first call.
  static const JwtJsonContext context;
  return context;
}

std::string JwtJsonContext::Write(const JsonValue& map) const {
  std::string out;
  // Starts at depth 0, and the closing brace gets no trailing line end.
  WriteValue(out, map, 0);
  return out;
}

}  // namespace Quellmark::Client

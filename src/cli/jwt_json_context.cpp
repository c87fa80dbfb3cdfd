#include "cli/jwt_json_context.h"

#include "platform/json_text.h"

namespace Quellmark::Client {

namespace {

void WriteValue(std::string& out, const nlohmann::ordered_json& value, int depth) {
  auto line_end = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        line_end(depth + 1);
        Platform::AppendJsonString(out, key);
        out += ": ";
        WriteValue(out, member, depth + 1);
      }
      line_end(depth);
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        line_end(depth + 1);
        WriteValue(out, element, depth + 1);
      }
      line_end(depth);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::string:
      Platform::AppendJsonString(out, value.get_ref<const std::string&>());
      return;
    default:
      // Numbers, true, false and null in their JSON form.
      out += value.dump();
      return;
  }
}

}  // namespace

const JwtJsonContext& JwtJsonContext::Default() {
  static const JwtJsonContext context;
  return context;
}

std::string JwtJsonContext::Write(const nlohmann::ordered_json& map) const {
  std::string out;
  WriteValue(out, map, 0);
  return out;
}

}  // namespace Quellmark::Client

#include "config/configuration_json_context.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/error.h"
#include "platform/json_text.h"

namespace Quellmark::Client::Config {

namespace {

using Json = nlohmann::json;
using TextMember = std::optional<std::string> Configuration::*;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::optional<TextMember> KnownKey(std::string_view key) {
  if (key == "sToken") return &Configuration::SessionToken;
  if (key == "aToken") return &Configuration::AccessToken;
  if (key == "authServer") return &Configuration::AuthServerOverride;
  if (key == "appServer") return &Configuration::AppServerOverride;
  return std::nullopt;
}

void AppendText(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    Platform::AppendJsonString(out, *text);
  } else {
    out += "null";
  }
}

// Where a failure lies, in the form the system's JSON failures share.
std::string Place(std::string_view document, std::size_t offset) {
  offset = std::min(offset, document.size());
  std::string_view before = document.substr(0, offset);
  auto line = std::count(before.begin(), before.end(), '\n');
  std::size_t line_start = before.rfind('\n');
  std::size_t in_line = line_start == std::string_view::npos ? offset : offset - line_start - 1;
  return " LineNumber: " + std::to_string(line) +
         " | BytePositionInLine: " + std::to_string(in_line) + ".";
}

// Applies the members of one document to a fresh configuration while the parser checks the text;
// skipped values are parsed just as strictly, only not kept.
class Reader final : public nlohmann::json_sax<Json> {
 public:
  explicit Reader(std::string_view document) : document_(document) {}

  bool null() override { return Scalar(Value::Null); }
  bool boolean(bool) override { return Scalar(Value::TruthValue); }
  bool number_integer(number_integer_t) override { return Scalar(Value::Number); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(Value::Number); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(Value::Number); }
  bool string(string_t& text) override { return Scalar(Value::String, &text); }
  bool binary(binary_t&) override { return Fail("Binary values are not JSON."); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) configuration_.emplace();
    return Open(Value::Object);
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return Fail("The document is an array, not a JSON object.");
    return Open(Value::Array);
  }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& name) override {
    if (depth_ == 1) {
      pending_ = KnownKey(name);
      pending_name_ = name;
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const Json::exception& e) override {
    // The parser's own text quotes what it last read, which may be part of a token: keep only
    // the reason.
    std::string_view what = e.what();
    if (auto colon = what.find(": "); colon != std::string_view::npos)
      what.remove_prefix(colon + 2);
    if (auto quoted = what.find("; last read"); quoted != std::string_view::npos) {
      what = what.substr(0, quoted);
    }
    return Fail("The document is not well-formed JSON: " + std::string(what) + ".",
                position > 0 ? position - 1 : 0);
  }

  const std::optional<Configuration>& Result() const noexcept { return configuration_; }
  const std::string& Failure() const noexcept { return failure_; }

 private:
  enum class Value { Null, TruthValue, Number, String, Object, Array };

  static const char* Describe(Value value) {
    switch (value) {
      case Value::Null:
        return "null";
      case Value::TruthValue:
        return "a truth value";
      case Value::Number:
        return "a number";
      case Value::String:
        return "a string";
      case Value::Object:
        return "an object";
      case Value::Array:
        return "an array";
    }
    return "";
  }

  bool Scalar(Value value, std::string* text = nullptr) {
    if (depth_ == 0) {
      if (value == Value::Null) return true;  // the document yields none
      return Fail(std::string("The document is ") + Describe(value) + ", not a JSON object.");
    }
    if (depth_ == 1 && pending_) {
      TextMember member = *std::exchange(pending_, std::nullopt);
      if (value == Value::String) {
        (*configuration_).*member = std::move(*text);
      } else if (value == Value::Null) {
        ((*configuration_).*member).reset();
      } else {
        return KindFailure(value);
      }
    }
    return true;
  }

  bool Open(Value value) {
    if (depth_ == 1 && pending_) return KindFailure(value);
    if (++depth_ > ConfigurationJsonContext::kMaxDepth) {
      return Fail("The document is nested deeper than " +
                  std::to_string(ConfigurationJsonContext::kMaxDepth) + " levels.");
    }
    return true;
  }

  bool Close() {
    --depth_;
    return true;
  }

  bool KindFailure(Value value) {
    return Fail("The value of \"" + pending_name_ + "\" is " + Describe(value) +
                ", not a string or null. Path: $." + pending_name_ + ".");
  }

  bool Fail(std::string message, std::optional<std::size_t> offset = std::nullopt) {
    failure_ = std::move(message);
    if (offset) failure_ += Place(document_, *offset);
    return false;
  }

  std::string_view document_;
  std::optional<Configuration> configuration_;
  int depth_ = 0;
  std::optional<TextMember> pending_;
  std::string pending_name_;
  std::string failure_;
};

}  // namespace

const ConfigurationJsonContext& ConfigurationJsonContext::Default() {
  static const ConfigurationJsonContext context;
  return context;
}

std::string ConfigurationJsonContext::Write(const Configuration& configuration) const {
  std::string out = "{\"sToken\":";
  AppendText(out, configuration.SessionToken);
  out += ",\"aToken\":";
  AppendText(out, configuration.AccessToken);
  if (configuration.AuthServerOverride) {
    out += ",\"authServer\":";
    AppendText(out, configuration.AuthServerOverride);
  }
  if (configuration.AppServerOverride) {
    out += ",\"appServer\":";
    AppendText(out, configuration.AppServerOverride);
  }
  out += ",\"IsLoggedIn\":";
  out += configuration.IsLoggedIn() ? "true" : "false";
  out += '}';
  return out;
}

std::optional<Configuration> ConfigurationJsonContext::Read(std::string_view document) const {
  if (document.starts_with(kByteOrderMark)) document.remove_prefix(kByteOrderMark.size());
  // The parser would skip a second mark; it takes a NUL byte for the end of its input and would
  // accept what follows. Neither can stand anywhere in a JSON text.
  if (document.starts_with('\xEF')) {
    throw Platform::JsonError("The document is not well-formed JSON." + Place(document, 0));
  }
  if (auto nul = document.find('\0'); nul != std::string_view::npos) {
    throw Platform::JsonError("The document holds a NUL character." + Place(document, nul));
  }
  Reader reader(document);
  bool read = Json::sax_parse(document.begin(), document.end(), &reader, Json::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
  if (!read) throw Platform::JsonError(reader.Failure());
  return reader.Result();
}

}  // namespace Quellmark::Client::Config

/*
 * Converts a Configuration to and from its JSON text. Write emits the object by hand in a fixed
 * key order. Read strips one byte-order mark and drives a SAX Reader: its callbacks create the
 * configuration at the root object and fill the member named by the latest known root key, while
 * the base parser checks everything else and drops the values of other keys.
 */
#include "config/configuration_json_context.h"

#include <utility>

#include "platform/error.h"
#include "platform/json_reader.h"
#include "platform/json_text.h"

namespace Quellmark::Client::Config {

namespace {

using TextMember = std::optional<std::string> Configuration::*;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Exact, case-sensitive match; "IsLoggedIn", which Write emits, maps to nothing and is never read
// back.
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

// Applies the members of one document to a fresh configuration while the parser checks the text;
// skipped values are parsed just as strictly, only not kept.
class Reader final : public Platform::JsonSaxReader {
 public:
  std::optional<Configuration> Take() { return std::move(configuration_); }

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

  void OnNull() override { Scalar(Value::Null); }
  void OnBoolean(bool) override { Scalar(Value::TruthValue); }
  void OnNumber(std::string_view) override { Scalar(Value::Number); }
  void OnString(std::string_view text) override { Scalar(Value::String, text); }

  // Depth() counts the containers around this one: 0 is the root, which alone creates the
  // configuration; at 1, a container given to a known key is the wrong kind.
  void OnStart(Container container) override {
    Value value = container == Container::Object ? Value::Object : Value::Array;
    if (Depth() == 0) {
      if (value != Value::Object) Fail("The document is an array, not a JSON object.");
      configuration_.emplace();
      return;
    }
    if (Depth() == 1 && pending_) KindFailure(value);
  }

  // Only keys of the root object count; an "sToken" inside a nested value stands deeper and is
  // ignored.
  void OnKey(std::string_view name) override {
    if (Depth() == 1) pending_ = KnownKey(name);
  }

  void OnEnd(Container) override {}

  // At the root only null passes, leaving configuration_ empty so that Read returns none.
  void Scalar(Value value, std::string_view text = {}) {
    if (Depth() == 0) {
      if (value == Value::Null) return;  // the document yields none
      Fail(std::string("The document is ") + Describe(value) + ", not a JSON object.");
    }
    if (Depth() == 1 && pending_) {
      // Cleared at once so that no later scalar lands in the member; a repeated key sets it again,
      // so its last occurrence wins, and null resets it.
      TextMember member = *std::exchange(pending_, std::nullopt);
      if (value == Value::String) {
        ((*configuration_).*member).emplace(text);
      } else if (value == Value::Null) {
        ((*configuration_).*member).reset();
      } else {
        KindFailure(value);
      }
    }
  }

  [[noreturn]] void KindFailure(Value value) const {
    Fail(std::string("The value is ") + Describe(value) + ", not a string or null.");
  }

  // Empty until the root object opens.
  std::optional<Configuration> configuration_;
  // The member named by the current root key; absent for an unknown key or once its value is
  // taken.
  std::optional<TextMember> pending_;
};

}  // namespace

const ConfigurationJsonContext& ConfigurationJsonContext::Default() {
  static const ConfigurationJsonContext context;
  return context;
}

std::string ConfigurationJsonContext::Write(const Configuration& configuration) const {
  // sToken and aToken are always written, null when absent; an override is written only when
  // present, an empty text included. A default configuration gives the 48-character
  // {"sToken":null,"aToken":null,"IsLoggedIn":false}.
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
  // One byte-order mark may open the file; the reader refuses a second one.
  if (document.starts_with(kByteOrderMark)) document.remove_prefix(kByteOrderMark.size());
  Reader reader;
  reader.Read(document);
  return reader.Take();
}

}  // namespace Quellmark::Client::Config

/*
 * Builds JSON values from the events of a JsonSaxReader, stores each object as parallel vectors of
 * names and values with a hash table of positions once it passes 16 members, and writes values
 * back as compact JSON. Parse runs a JsonValueBuilder over the text; the builder places each
 * finished value into the innermost open container, or makes it the root when none is open. Set
 * keeps a repeated name in its first position with its newest value, and Find either walks the
 * names or probes slots_.
 */
#include "platform/json_value.h"

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/json_reader.h"
#include "platform/json_text.h"

namespace Quellmark::Platform {

// Builds the value from the reader's events: the open containers on a stack of their own, each
// with the member name it will take in its parent.
class JsonValueBuilder final : public JsonSaxReader {
 public:
  // Moves the finished root out, so call it once, after Read has returned.
  JsonValue Take() { return std::move(root_); }

 private:
  struct Open {
    JsonValue value;
    std::string name;  // in the parent object
  };

  // An array takes the value at its end; an object takes it under key_, the name OnKey stored just
  // before. With nothing open, the value is the root of the whole text.
  void Place(JsonValue value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return;
    }
    JsonValue& parent = open_.back().value;
    if (parent.IsArray()) {
      parent.Append(std::move(value));
    } else {
      parent.Set(std::move(key_), std::move(value));
    }
  }

  void OnNull() override { Place(JsonValue()); }
  void OnBoolean(bool value) override { Place(JsonValue::Boolean(value)); }
  void OnNumber(std::string_view text) override { Place(JsonValue::Number(std::string(text))); }
  void OnString(std::string_view value) override { Place(JsonValue::String(std::string(value))); }
  void OnKey(std::string_view key) override { key_.assign(key); }

  // The pending key moves into the entry, so the container's own member names cannot overwrite it;
  // OnEnd puts it back.
  void OnStart(Container container) override {
    open_.push_back(Open{container == Container::Array ? JsonValue::Array() : JsonValue::Object(),
                         std::move(key_)});
  }

  // Popping before Place sends the closed container into its parent. For {"a":{"b":1}} the entry
  // saved "a" while key_ last held "b"; restoring "a" places the inner object under "a".
  void OnEnd(Container) override {
    Open closed = std::move(open_.back());
    open_.pop_back();
    key_ = std::move(closed.name);
    Place(std::move(closed.value));
  }

  JsonValue root_;
  std::vector<Open> open_;
  std::string key_;  // of the member whose value comes next
};

JsonValue JsonValue::Boolean(bool value) {
  JsonValue v;
  v.kind_ = Kind::Boolean;
  v.boolean_ = value;
  return v;
}

JsonValue JsonValue::Number(std::string text) {
  JsonValue v;
  v.kind_ = Kind::Number;
  v.text_ = std::move(text);
  return v;
}

JsonValue JsonValue::String(std::string text) {
  JsonValue v;
  v.kind_ = Kind::String;
  v.text_ = std::move(text);
  return v;
}

JsonValue JsonValue::Array() {
  JsonValue v;
  v.kind_ = Kind::Array;
  return v;
}

JsonValue JsonValue::Object() {
  JsonValue v;
  v.kind_ = Kind::Object;
  return v;
}

// On failure the depth flag is read from the builder, and then the same exception is rethrown; on
// success the flag is cleared.
JsonValue JsonValue::Parse(std::string_view text, bool* depth_exceeded) {
  JsonValueBuilder builder;
  try {
    builder.Read(text);
  } catch (...) {
    if (depth_exceeded != nullptr) *depth_exceeded = builder.DepthExceeded();
    throw;
  }
  if (depth_exceeded != nullptr) *depth_exceeded = false;
  return builder.Take();
}

std::string JsonValue::NumberText() const {
  if (IsJsonInteger(text_)) return text_;
  double value = JsonDouble(text_);
  if (!std::isfinite(value)) return text_;
  // The shortest round-trip form, as the token writer has always written it.
  return nlohmann::json(value).dump();
}

std::string JsonValue::CompactText() const {
  std::string out;
  AppendCompactText(out);
  return out;
}

// Object names come from names_ at the same index as their values. An empty container gives "[]"
// or "{}".
void JsonValue::AppendCompactText(std::string& out) const {
  switch (kind_) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Boolean:
      out += boolean_ ? "true" : "false";
      return;
    case Kind::Number:
      out += NumberText();
      return;
    case Kind::String:
      AppendJsonString(out, text_);
      return;
    case Kind::Array:
    case Kind::Object:
      out += kind_ == Kind::Array ? '[' : '{';
      for (std::size_t i = 0; i < elements_.size(); ++i) {
        if (i > 0) out += ',';
        if (kind_ == Kind::Object) {
          AppendJsonString(out, names_[i]);
          out += ':';
        }
        elements_[i].AppendCompactText(out);
      }
      out += kind_ == Kind::Array ? ']' : '}';
      return;
  }
}

namespace {

// Objects up to this size are searched by walking their names.
constexpr std::size_t kWalkedMembers = 16;

std::size_t HashOf(std::string_view name) noexcept { return std::hash<std::string_view>{}(name); }

}  // namespace

std::size_t JsonValue::PositionOf(std::string_view name) const noexcept {
  if (slots_.empty()) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return i;
    }
    return kNone;
  }
  // The table size is a power of two, so the mask wraps the probe: 64 slots give mask 63. The loop
  // stops at a free slot, and one always exists because the table is kept at most half full.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = HashOf(name) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if (names_[slots_[slot] - 1] == name) return slots_[slot] - 1;
  }
  return kNone;
}

// Takes the first free slot from the name's hash onward. It does not check for a duplicate name,
// because Set has already looked the name up.
void JsonValue::Index(std::size_t position) noexcept {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = HashOf(names_[position]) & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = position + 1;
}

// Starts at 64 slots and doubles until there are at least twice as many slots as members: 17
// members give 64 slots, 33 give 128.
void JsonValue::Reindex() {
  std::size_t size = 4 * kWalkedMembers;
  while (size < 2 * names_.size()) size *= 2;
  slots_.assign(size, 0);
  for (std::size_t i = 0; i < names_.size(); ++i) Index(i);
}

const JsonValue* JsonValue::Find(std::string_view name) const noexcept {
  const std::size_t position = PositionOf(name);
  return position == kNone ? nullptr : &elements_[position];
}

void JsonValue::Append(JsonValue element) { elements_.push_back(std::move(element)); }

void JsonValue::Set(std::string name, JsonValue value) {
  if (const std::size_t position = PositionOf(name); position != kNone) {
    elements_[position] = std::move(value);
    return;
  }
  names_.push_back(std::move(name));
  elements_.push_back(std::move(value));
  if (names_.size() <= kWalkedMembers) return;
  // The table is rebuilt when a new member would push it past half full. This includes the 17th
  // member, when slots_ is still empty.
  if (2 * names_.size() > slots_.size()) {
    Reindex();
  } else {
    Index(names_.size() - 1);
  }
}

}  // namespace Quellmark::Platform

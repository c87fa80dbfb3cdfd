#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quellmark::Platform {

// A JSON value as read, for the texts the system shows rather than maps to records (a token's
// header and payload). An object keeps its members in the text's order, a repeated name in its
// first place with its last value; a number keeps its text, so an integer of any length stays
// exact.
class JsonValue {
 public:
  enum class Kind { Null, Boolean, Number, String, Array, Object };

  JsonValue() = default;  // null
  static JsonValue Boolean(bool value);
  static JsonValue Number(std::string text);  // the text of a JSON number, as written
  static JsonValue String(std::string text);
  static JsonValue Array();
  static JsonValue Object();

  // Reads a whole text as one JSON value by the rules of JsonSaxReader; raises JsonError.
  // depth_exceeded, when given, tells whether a failure came from nesting deeper than 64.
  static JsonValue Parse(std::string_view text, bool* depth_exceeded = nullptr);

  Kind GetKind() const noexcept { return kind_; }
  bool IsNull() const noexcept { return kind_ == Kind::Null; }
  bool IsObject() const noexcept { return kind_ == Kind::Object; }
  bool IsArray() const noexcept { return kind_ == Kind::Array; }
  bool IsString() const noexcept { return kind_ == Kind::String; }
  bool IsNumber() const noexcept { return kind_ == Kind::Number; }

  bool BooleanValue() const noexcept { return boolean_; }
  // The text of a string, or of a number as written.
  const std::string& Text() const noexcept { return text_; }
  // A number as the system writes it: an integer exactly as written, however long; any other
  // number in the shortest form that reads back to the same double ("1.5", "100.0", "1e+300"),
  // or as written when it lies beyond a double's range.
  std::string NumberText() const;
  // The value as compact JSON, texts and names with the system's escaping.
  std::string CompactText() const;
  void AppendCompactText(std::string& out) const;

  // Elements of an array, or member values of an object, in order.
  std::size_t Size() const noexcept { return elements_.size(); }
  bool Empty() const noexcept { return elements_.empty(); }
  const JsonValue& At(std::size_t index) const { return elements_.at(index); }
  const std::vector<JsonValue>& Elements() const noexcept { return elements_; }
  // The member name at an index of an object.
  const std::string& NameAt(std::size_t index) const { return names_.at(index); }
  // The member of that name, or nullptr.
  const JsonValue* Find(std::string_view name) const noexcept;

  void Append(JsonValue element);
  // A new member at the end, or a new value for the member of that name; constant time on
  // average, however many members there are.
  void Set(std::string name, JsonValue value);

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The position of the member of that name, or kNone.
  std::size_t PositionOf(std::string_view name) const noexcept;
  void Index(std::size_t position) noexcept;
  void Reindex();

  Kind kind_ = Kind::Null;
  bool boolean_ = false;
  std::string text_;
  std::vector<JsonValue> elements_;
  std::vector<std::string> names_;  // of an object, beside its values
  // Of an object with more members than a walk over the names costs: a hash table of member
  // positions (each plus one, 0 for a free slot), open addressing, a power of two in size and
  // never more than half full. Positions rather than pointers, so that copies need no fixing.
  std::vector<std::size_t> slots_;
};

}  // namespace Quellmark::Platform

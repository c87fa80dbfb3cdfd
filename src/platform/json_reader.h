#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace Quellmark::Platform {

// Base of our SAX readers over nlohmann-json: keeps the JSON path of the current value on its
// own stack, stops at nesting deeper than 64, and raises JsonError whose message ends with the
// place of the fault: " Path: $[1].createdAt | LineNumber: 0 | BytePositionInLine: 25."
// Derived readers override the On* hooks; the nlohmann events stay private to this base.
class JsonSaxReader : protected nlohmann::json_sax<nlohmann::json> {
 public:
  static constexpr std::size_t kMaxDepth = 64;

  // Reads the whole text as exactly one JSON value (whitespace around it allowed).
  void Read(std::string_view text);

 protected:
  enum class Container { Object, Array };

  JsonSaxReader() = default;
  ~JsonSaxReader() override = default;

  virtual void OnNull() = 0;
  virtual void OnBoolean(bool value) = 0;
  virtual void OnInteger(std::int64_t value) = 0;
  virtual void OnUnsigned(std::uint64_t value) = 0;
  virtual void OnFloat() = 0;
  virtual void OnString(std::string& value) = 0;
  virtual void OnStart(Container container) = 0;
  virtual void OnKey(std::string& key) = 0;
  virtual void OnEnd(Container container) = 0;

  // Nesting of the current value: 0 for the whole text, 1 inside the outer array or object.
  std::size_t Depth() const noexcept { return frames_.size(); }
  std::string Path() const;
  [[noreturn]] void Fail(const std::string& what) const;

 private:
  struct Frame {
    Container container;
    std::size_t index = 0;  // of the current element, in an array
    std::string key;        // of the current member, in an object
  };

  void AfterValue() noexcept {
    if (!frames_.empty() && frames_.back().container == Container::Array) ++frames_.back().index;
  }
  void Start(Container container);
  void End(Container container);

  bool null() override;
  bool boolean(bool value) override;
  bool number_integer(number_integer_t value) override;
  bool number_unsigned(number_unsigned_t value) override;
  bool number_float(number_float_t value, const string_t& text) override;
  bool string(string_t& value) override;
  bool binary(binary_t& value) override;
  bool start_object(std::size_t elements) override;
  bool key(string_t& value) override;
  bool end_object() override;
  bool start_array(std::size_t elements) override;
  bool end_array() override;
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override;

  std::vector<Frame> frames_;
  const char* begin_ = nullptr;
  const char* cursor_ = nullptr;  // one past the last byte the parser has pulled
};

}  // namespace Quellmark::Platform

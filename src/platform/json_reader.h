#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quellmark::Platform {

// A strict RFC 8259 reader that hands each token to the On* hooks of a derived reader. It keeps
// the JSON path of the current value, stops at nesting deeper than 64, and raises JsonError whose
// message ends with the place of the fault: " Path: $[1].createdAt | LineNumber: 0 |
// BytePositionInLine: 25." Lines and bytes count from 0; a syntax error points at the offending
// byte (or the end of the text), a failure raised by a hook with Fail() at the end of the token
// being handled.
//
// Strings and keys reach the hooks unescaped, as views that stay valid until the hook returns:
// into the text itself when the string has no escapes. Numbers reach them as their text, checked
// against the grammar only, so a hook converts just the ones it keeps (JsonInteger below).
class JsonSaxReader {
 public:
  static constexpr std::size_t kMaxDepth = 64;

  JsonSaxReader(const JsonSaxReader&) = delete;
  JsonSaxReader& operator=(const JsonSaxReader&) = delete;

  // Reads the whole text as exactly one JSON value (whitespace around it allowed).
  void Read(std::string_view text);

  // Whether the last Read failed because of nesting deeper than kMaxDepth.
  bool DepthExceeded() const noexcept { return depth_exceeded_; }

 protected:
  enum class Container { Object, Array };

  JsonSaxReader() = default;
  virtual ~JsonSaxReader() = default;

  virtual void OnNull() = 0;
  virtual void OnBoolean(bool value) = 0;
  virtual void OnNumber(std::string_view text) = 0;
  virtual void OnString(std::string_view value) = 0;
  virtual void OnStart(Container container) = 0;
  virtual void OnKey(std::string_view key) = 0;
  virtual void OnEnd(Container container) = 0;

  // Nesting of the current value: 0 for the whole text, 1 inside the outer array or object.
  std::size_t Depth() const noexcept { return frames_.size(); }
  // Bytes of the text up to the end of the token being handled, and of the whole text: a hook
  // may size what it builds from them.
  std::size_t BytesRead() const noexcept {
    return token_end_ != nullptr ? static_cast<std::size_t>(token_end_ - begin_) : 0;
  }
  std::size_t TextSize() const noexcept { return static_cast<std::size_t>(end_ - begin_); }
  std::string Path() const;
  // Fails at the end of the token being handled.
  [[noreturn]] void Fail(const std::string& what) const;

 private:
  struct Frame {
    Container container;
    std::size_t index = 0;      // of the current element, in an array
    const char* key = nullptr;  // of the current member, in an object: raw, escapes kept
    std::size_t key_size = 0;
  };

  [[noreturn]] void FailAt(const char* at, const std::string& what) const;
  [[noreturn]] void Unexpected(const char* at, const char* what) const;

  void Parse();
  const char* SkipWhitespace(const char* p) const noexcept;
  // Each takes p at the first byte of its token and returns the byte after it.
  const char* ReadString(const char* p, bool is_key);
  const char* ReadNumber(const char* p);
  const char* ReadLiteral(const char* p);
  const char* ReadMemberName(const char* p);
  void Open(const char* at, Container container);
  void Close(const char* after);
  void AfterValue() noexcept {
    if (frames_.empty()) return;
    Frame& frame = frames_.back();
    if (frame.container == Container::Array) {
      ++frame.index;
    } else {
      frame.key = nullptr;
    }
  }

  std::vector<Frame> frames_;
  std::string unescaped_;  // the current string, when it had escapes
  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  const char* token_end_ = nullptr;  // one past the token being handled
  bool depth_exceeded_ = false;
};

// The value of a JSON number without fraction or exponent within 64 bits; nullopt for any other
// number (a fraction, an exponent, or beyond the range).
std::optional<std::int64_t> JsonInteger(std::string_view number) noexcept;

// Whether a JSON number is written without fraction or exponent.
bool IsJsonInteger(std::string_view number) noexcept;

// The nearest double of a JSON number: infinite beyond a double's range, zero below it.
double JsonDouble(std::string_view number);

}  // namespace Quellmark::Platform

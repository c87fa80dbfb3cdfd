#include "platform/json_reader.h"

#include <cctype>
#include <cstring>
#include <iterator>

#include "platform/error.h"

namespace Quellmark::Platform {

namespace {

// Hands the text to nlohmann byte by byte and publishes how far it has read. The library pulls
// each byte exactly once, so the cursor is the place of the event being handled.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char** cursor) : at_(at), cursor_(cursor) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    *cursor_ = ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_;
  const char** cursor_;
};

// nlohmann's text without its "[json.exception.parse_error.101] parse error at line 1, column
// 2: " head (its 1-based figures would contradict ours) and without the bytes it last read.
std::string SyntaxError(const std::string& what) {
  std::string text = what;
  if (auto column = text.find(", column "); column != std::string::npos) {
    if (auto colon = text.find(": ", column); colon != std::string::npos) text.erase(0, colon + 2);
  } else if (auto head = text.find("] "); head != std::string::npos) {
    text.erase(0, head + 2);
  }
  if (auto last = text.find("; last read: "); last != std::string::npos) text.erase(last);
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

}  // namespace

std::string JsonSaxReader::Path() const {
  std::string path = "$";
  for (const Frame& frame : frames_) {
    if (frame.container == Container::Array) {
      path += '[';
      path += std::to_string(frame.index);
      path += ']';
      continue;
    }
    bool plain = !frame.key.empty();
    for (char c : frame.key) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) plain = false;
    }
    if (plain) {
      path += '.';
      path += frame.key;
    } else {
      path += "['";
      path += frame.key;
      path += "']";
    }
  }
  return path;
}

void JsonSaxReader::Fail(const std::string& what) const {
  const char* cursor = cursor_ != nullptr ? cursor_ : begin_;
  std::size_t line = 0;
  const char* line_start = begin_;
  for (const char* p = begin_; p < cursor; ++p) {
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  }
  throw JsonError(what + " Path: " + Path() + " | LineNumber: " + std::to_string(line) +
                  " | BytePositionInLine: " + std::to_string(cursor - line_start) + ".");
}

void JsonSaxReader::Read(std::string_view text) {
  frames_.clear();
  begin_ = cursor_ = text.data();
  // nlohmann takes a NUL byte for the end of the input and skips a leading byte-order mark;
  // neither belongs to a JSON text.
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    cursor_ = static_cast<const char*>(nul);
    Fail("'0x00' is not allowed in JSON text.");
  }
  if (text.starts_with("\xEF\xBB\xBF")) Fail("A byte-order mark is not allowed in JSON text.");
  CountingIterator first(text.data(), &cursor_), last(text.data() + text.size(), &cursor_);
  nlohmann::json_sax<nlohmann::json>* events = this;
  nlohmann::json::sax_parse(first, last, events, nlohmann::json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
}

void JsonSaxReader::Start(Container container) {
  if (frames_.size() >= kMaxDepth) {
    Fail("The maximum configured depth of " + std::to_string(kMaxDepth) + " has been exceeded.");
  }
  OnStart(container);
  frames_.push_back(Frame{container, 0, {}});
}

void JsonSaxReader::End(Container container) {
  frames_.pop_back();
  OnEnd(container);
  AfterValue();
}

bool JsonSaxReader::null() {
  OnNull();
  AfterValue();
  return true;
}

bool JsonSaxReader::boolean(bool value) {
  OnBoolean(value);
  AfterValue();
  return true;
}

bool JsonSaxReader::number_integer(number_integer_t value) {
  OnInteger(value);
  AfterValue();
  return true;
}

bool JsonSaxReader::number_unsigned(number_unsigned_t value) {
  OnUnsigned(value);
  AfterValue();
  return true;
}

bool JsonSaxReader::number_float(number_float_t, const string_t&) {
  OnFloat();
  AfterValue();
  return true;
}

bool JsonSaxReader::string(string_t& value) {
  OnString(value);
  AfterValue();
  return true;
}

bool JsonSaxReader::binary(binary_t&) { return true; }  // never sent for JSON text

bool JsonSaxReader::start_object(std::size_t) {
  Start(Container::Object);
  return true;
}

bool JsonSaxReader::key(string_t& value) {
  frames_.back().key = value;
  OnKey(value);
  return true;
}

bool JsonSaxReader::end_object() {
  End(Container::Object);
  return true;
}

bool JsonSaxReader::start_array(std::size_t) {
  Start(Container::Array);
  return true;
}

bool JsonSaxReader::end_array() {
  End(Container::Array);
  return true;
}

bool JsonSaxReader::parse_error(std::size_t, const std::string&,
                                const nlohmann::detail::exception& ex) {
  Fail(SyntaxError(ex.what()));
}

}  // namespace Quellmark::Platform

#include "platform/json_reader.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <locale.h>
#include <stdlib.h>

#include <bit>
#include <cctype>
#include <cstring>
#include <limits>
#include <string>

#include "platform/error.h"
#include "platform/utf8.h"

namespace Quellmark::Platform {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first byte at or after p that ends a plain run of string bytes: a quotation mark, a
// backslash, a control byte or a byte above 0x7F. Sixteen bytes at a time with SSE2, else eight
// where the platform lets the lowest flagged byte of a word be the first one.
const char* PlainRunEnd(const char* p, const char* end) noexcept {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i blank = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Compared as signed bytes, those above 0x7F are below the blank too.
    const __m128i flags =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmplt_epi8(bytes, blank));
    if (const int mask = _mm_movemask_epi8(flags); mask != 0)
      return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t quote = word ^ (kOnes * '"');
      const std::uint64_t backslash = word ^ (kOnes * '\\');
      // A subtraction sets the high bit of a byte that was zero (or below 0x20), and of a byte
      // above 0x7F, which the last term flags anyway; a borrow starts only at a true flag and
      // runs upwards, so the lowest flag is exact.
      const std::uint64_t flags =
          ((quote - kOnes) | (backslash - kOnes) | (word - kOnes * 0x20) | word) & kHighs;
      if (flags != 0) return p + std::countr_zero(flags) / 8;
      p += 8;
    }
  }
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c > 0x7F) return p;
    ++p;
  }
  return p;
}

// The length of the well-formed UTF-8 sequence at p (its lead byte above 0x7F), or 0.
std::size_t Utf8Length(const char* p, const char* end) noexcept {
  auto byte = [p](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char lower = 0x80, upper = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) lower = 0xA0;  // no overlong forms
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < length) return 0;
  if (byte(1) < lower || byte(1) > upper) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Four hexadecimal digits at p; -1 with *fault at the first byte that is not one.
int HexQuad(const char* p, const char* end, const char** fault) noexcept {
  int value = 0;
  for (int i = 0; i < 4; ++i, ++p) {
    int digit = p < end ? HexValue(*p) : -1;
    if (digit < 0) {
      *fault = p;
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

// Decodes the escape sequence whose backslash is at p into out and returns the byte after it; a
// lone surrogate becomes U+FFFD. Returns nullptr, with *fault at the offending byte, for an
// invalid sequence.
const char* DecodeEscape(const char* p, const char* end, std::string& out, const char** fault) {
  ++p;  // the backslash
  if (p == end) {
    *fault = p;
    return nullptr;
  }
  switch (*p) {
    case '"':
    case '\\':
    case '/':
      out += *p;
      return p + 1;
    case 'b':
      out += '\b';
      return p + 1;
    case 'f':
      out += '\f';
      return p + 1;
    case 'n':
      out += '\n';
      return p + 1;
    case 'r':
      out += '\r';
      return p + 1;
    case 't':
      out += '\t';
      return p + 1;
    case 'u':
      break;
    default:
      *fault = p;
      return nullptr;
  }
  int unit = HexQuad(p + 1, end, fault);
  if (unit < 0) return nullptr;
  p += 5;
  char32_t code_point = static_cast<char32_t>(unit);
  if (unit >= 0xD800 && unit <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
    const char* ignored;
    int low = HexQuad(p + 2, end, &ignored);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                   (static_cast<char32_t>(low) - 0xDC00);
      p += 6;
    }
  }
  AppendUtf8(out, code_point);  // a surrogate left alone becomes U+FFFD
  return p;
}

// The unescaped form of a string's raw text, which was read once already and so is valid.
std::string Unescaped(std::string_view raw) {
  std::string out;
  const char* p = raw.data();
  const char* end = p + raw.size();
  while (p < end) {
    const char* backslash = static_cast<const char*>(std::memchr(p, '\\', end - p));
    if (backslash == nullptr) backslash = end;
    out.append(p, backslash);
    p = backslash;
    if (p < end) {
      const char* fault = nullptr;
      p = DecodeEscape(p, end, out, &fault);
      if (p == nullptr) break;  // cannot happen for a string that was read
    }
  }
  return out;
}

// A byte named in a message: itself when printable ASCII, else its code.
std::string ByteName(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

std::string SyntaxError(std::string_view what) {
  return "JSON syntax error: " + std::string(what) + ".";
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
    if (frame.key == nullptr) continue;  // between two members
    std::string key = Unescaped(std::string_view(frame.key, frame.key_size));
    bool plain = !key.empty();
    for (char c : key) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) plain = false;
    }
    if (plain) {
      path += '.';
      path += key;
    } else {
      path += "['";
      path += key;
      path += "']";
    }
  }
  return path;
}

void JsonSaxReader::Fail(const std::string& what) const {
  FailAt(token_end_ != nullptr ? token_end_ : begin_, what);
}

void JsonSaxReader::FailAt(const char* at, const std::string& what) const {
  std::size_t line = 0;
  const char* line_start = begin_;
  for (const char* p = begin_; p < at; ++p) {
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  }
  throw JsonError(what + " Path: " + Path() + " | LineNumber: " + std::to_string(line) +
                  " | BytePositionInLine: " + std::to_string(at - line_start) + ".");
}

void JsonSaxReader::Unexpected(const char* at, const char* what) const {
  if (at == end_) FailAt(at, SyntaxError(std::string("the text ends where ") + what));
  if (*at == '/') FailAt(at, SyntaxError("comments are not allowed"));
  FailAt(at, SyntaxError(ByteName(*at) + " where " + what));
}

void JsonSaxReader::Read(std::string_view text) {
  frames_.clear();
  begin_ = text.data();
  end_ = begin_ + text.size();
  token_end_ = nullptr;
  depth_exceeded_ = false;
  if (text.starts_with(kByteOrderMark)) {
    FailAt(begin_, "A byte-order mark is not allowed in JSON text.");
  }
  Parse();
}

const char* JsonSaxReader::SkipWhitespace(const char* p) const noexcept {
  // Mostly there is none, and no byte above the blank is white space.
  if (p != end_ && static_cast<unsigned char>(*p) > 0x20) return p;
  while (p < end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  return p;
}

void JsonSaxReader::Parse() {
  const char* p = SkipWhitespace(begin_);
  for (;;) {
    // A value starts at p.
    if (p == end_) Unexpected(p, "a value should start");
    switch (*p) {
      case '{':
        Open(p, Container::Object);
        p = SkipWhitespace(p + 1);
        if (p < end_ && *p == '}') {
          Close(++p);
          break;
        }
        p = ReadMemberName(p);
        continue;
      case '[':
        Open(p, Container::Array);
        p = SkipWhitespace(p + 1);
        if (p < end_ && *p == ']') {
          Close(++p);
          break;
        }
        continue;
      case '"':
        p = ReadString(p, /*is_key=*/false);
        break;
      case 't':
      case 'f':
      case 'n':
        p = ReadLiteral(p);
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        p = ReadNumber(p);
        break;
      case ']':
        // Only a comma can bring an array to this point: "[" and "]" close it at once.
        if (!frames_.empty() && frames_.back().container == Container::Array) {
          FailAt(p, SyntaxError("a comma must be followed by a value, not by ']'"));
        }
        Unexpected(p, "a value should start");
      default:
        Unexpected(p, "a value should start");
    }
    // A value ended before p: what follows it belongs to the enclosing containers.
    for (;;) {
      AfterValue();
      p = SkipWhitespace(p);
      if (frames_.empty()) {
        if (p != end_) Unexpected(p, "only white space may follow the value");
        return;
      }
      const bool in_array = frames_.back().container == Container::Array;
      if (p < end_ && *p == ',') {
        p = SkipWhitespace(p + 1);
        if (!in_array) p = ReadMemberName(p);
        break;
      }
      if (p < end_ && *p == (in_array ? ']' : '}')) {
        Close(++p);
        continue;
      }
      Unexpected(p, in_array ? "',' or ']' should follow an array element"
                             : "',' or '}' should follow an object member");
    }
  }
}

void JsonSaxReader::Open(const char* at, Container container) {
  if (frames_.size() >= kMaxDepth) {
    depth_exceeded_ = true;
    FailAt(at,
           "The maximum configured depth of " + std::to_string(kMaxDepth) + " has been exceeded.");
  }
  token_end_ = at + 1;
  OnStart(container);
  frames_.push_back(Frame{container});
}

void JsonSaxReader::Close(const char* after) {
  const Container container = frames_.back().container;
  frames_.pop_back();
  token_end_ = after;
  OnEnd(container);
}

const char* JsonSaxReader::ReadMemberName(const char* p) {
  if (p < end_ && *p == '"') {
    p = SkipWhitespace(ReadString(p, /*is_key=*/true));
    if (p == end_ || *p != ':') Unexpected(p, "':' should follow a member name");
    return SkipWhitespace(p + 1);
  }
  // After "{" a "}" closes the object at once; here a comma came before it.
  if (p < end_ && *p == '}')
    FailAt(p, SyntaxError("a comma must be followed by a member, not by '}'"));
  Unexpected(p, "a member name in quotation marks should start");
}

const char* JsonSaxReader::ReadString(const char* p, bool is_key) {
  const char* const start = ++p;  // after the opening quotation mark
  bool escaped = false;
  const char* run = p;  // start of the bytes not yet copied, once there is an escape
  for (;;) {
    p = PlainRunEnd(p, end_);
    if (p == end_) FailAt(p, SyntaxError("the text ends inside a string"));
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') break;
    if (c == '\\') {
      if (!escaped) {
        escaped = true;
        unescaped_.clear();
      }
      unescaped_.append(run, p);
      const char* const backslash = p;
      const char* fault = nullptr;
      p = DecodeEscape(p, end_, unescaped_, &fault);
      if (p == nullptr) {
        if (fault == end_) FailAt(fault, SyntaxError("the text ends inside a string"));
        FailAt(fault, SyntaxError(fault == backslash + 1
                                      ? "a backslash must start a valid escape sequence"
                                      : "'\\u' must be followed by four hexadecimal digits"));
      }
      run = p;
    } else if (c < 0x20) {
      FailAt(p, SyntaxError("a control character in a string must be escaped"));
    } else {
      std::size_t length = Utf8Length(p, end_);
      if (length == 0) FailAt(p, SyntaxError("a string holds bytes that are not UTF-8"));
      p += length;
    }
  }
  std::string_view value;
  if (escaped) {
    unescaped_.append(run, p);
    value = unescaped_;
  } else {
    value = std::string_view(start, static_cast<std::size_t>(p - start));
  }
  ++p;  // the closing quotation mark
  token_end_ = p;
  if (is_key) {
    Frame& frame = frames_.back();
    frame.key = start;
    frame.key_size = static_cast<std::size_t>(p - 1 - start);
    OnKey(value);
  } else {
    OnString(value);
  }
  return p;
}

const char* JsonSaxReader::ReadNumber(const char* p) {
  const char* const start = p;
  if (*p == '-') ++p;
  if (p == end_ || !IsDigit(*p)) Unexpected(p, "a digit should follow the minus sign");
  if (*p == '0') {
    ++p;
    if (p < end_ && IsDigit(*p)) FailAt(p, SyntaxError("a number must not have a leading zero"));
  } else {
    while (p < end_ && IsDigit(*p)) ++p;
  }
  if (p < end_ && *p == '.') {
    ++p;
    if (p == end_ || !IsDigit(*p)) Unexpected(p, "a digit should follow the decimal point");
    while (p < end_ && IsDigit(*p)) ++p;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_ || !IsDigit(*p)) Unexpected(p, "a digit of the exponent should follow");
    while (p < end_ && IsDigit(*p)) ++p;
  }
  token_end_ = p;
  OnNumber(std::string_view(start, static_cast<std::size_t>(p - start)));
  return p;
}

const char* JsonSaxReader::ReadLiteral(const char* p) {
  const std::string_view word = *p == 't' ? "true" : *p == 'f' ? "false" : "null";
  for (char c : word) {
    if (p == end_ || *p != c)
      FailAt(p, SyntaxError("invalid literal; true, false or null expected"));
    ++p;
  }
  token_end_ = p;
  if (word[0] == 'n') {
    OnNull();
  } else {
    OnBoolean(word[0] == 't');
  }
  return p;
}

bool IsJsonInteger(std::string_view number) noexcept {
  for (char c : number) {
    if (c == '.' || c == 'e' || c == 'E') return false;
  }
  return true;
}

std::optional<std::int64_t> JsonInteger(std::string_view number) noexcept {
  const bool negative = number.starts_with('-');
  if (negative) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  // The magnitude of the lowest value is one more than the highest.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  if (number.size() <= 18) {  // cannot overflow
    for (char c : number) {
      if (!IsDigit(c)) return std::nullopt;  // a fraction or an exponent
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  }
  for (char c : number) {
    if (!IsDigit(c)) return std::nullopt;  // a fraction or an exponent
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

double JsonDouble(std::string_view number) {
  // strtod in the C locale rather than std::from_chars: libstdc++ brings floating-point from_chars
  // in with parts that need libm, and the linker then names libm for the program although none
  // of it stays. Loaded at every start, libm lengthened the symbol look-ups made when libcurl is
  // loaded (0.4 M instructions of a `send`). Both give the nearest double; strtod gives infinity
  // beyond the range and a zero of the number's sign below it, as wanted here.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string text(number);  // strtod reads up to a NUL
  return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace Quellmark::Platform

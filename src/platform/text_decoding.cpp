/*
 * Turns a reply body into UTF-8 text. DecodeText asks CharsetOf for a charset parameter, which it
 * finds by walking the content type's ';'-separated parameters with NextSeparator, Trim, Lower and
 * Unquote. A named set goes to DecodeNamed; without one, a leading byte-order mark picks a UTF-16
 * or UTF-32 conversion, and anything else is read as UTF-8 by Utf8Body. Convert runs iconv into a
 * fixed stack buffer and appends each chunk through AppendBounded, which throws InvalidDataError
 * once the text would pass max_text. An unknown name raises InvalidOperationError carrying a
 * nested ArgumentError.
 */
#include "platform/text_decoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "platform/error.h"
#include "platform/utf8.h"

namespace Quellmark::Platform {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kBlanks = " \t";

// Returns an empty view when the text is only blanks, otherwise the span from the first to the
// last non-blank, so " a b\t" gives "a b".
std::string_view Trim(std::string_view text) {
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// Lowers ASCII letters only and keeps every other byte, including non-ASCII ones, so names compare
// without case only in ASCII.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Splits at ';' outside quoted strings.
std::size_t NextSeparator(std::string_view text, std::size_t from) {
  bool quoted = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    // Inside quotes a backslash skips the next character, so an escaped quote does not end the
    // run; in name="a;charset=x"; charset=y the first ';' is passed over.
    if (quoted && text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && text[i] == ';') {
      return i;
    }
  }
  // With no separator left, the size stands for the end, which CharsetOf uses to stop its loop.
  return text.size();
}

std::string Unquote(std::string_view value) {
  // Only a value quoted at both ends is unescaped; anything else, a lone quote included, is
  // returned as it stands.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    // A backslash drops itself and keeps the next character, except just before the closing quote,
    // where it stays as a literal backslash.
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

[[noreturn]] void TooLarge(std::size_t max_text) {
  throw InvalidDataError("The text of the reply is larger than the limit of " +
                         LimitText(max_text) + ".");
}

// Appends to a text being made, within `max_text`: grown to twice its capacity at most, so that
// it is never reserved far beyond what it holds.
void AppendBounded(std::string& out, std::string_view bytes, std::size_t max_text) {
  // Written as a subtraction so adding the sizes cannot overflow; it relies on out.size() never
  // passing max_text, which holds because every append to out goes through this check.
  if (bytes.size() > max_text - out.size()) TooLarge(max_text);
  if (bytes.size() > out.capacity() - out.size()) {
    // Doubles the capacity but never reserves past max_text: with capacity 100, size 90, 20 more
    // bytes and a limit of 150, it reserves 150 rather than 200.
    out.reserve(std::min(max_text, std::max(2 * out.capacity(), out.size() + bytes.size())));
  }
  out.append(bytes);
}

std::string Utf8Body(std::string body, std::size_t max_text) {
  // The mark goes before the check, so a marked but well-formed body is still returned by move.
  if (std::string_view(body).starts_with(kUtf8Mark)) body.erase(0, kUtf8Mark.size());
  if (IsWellFormedUtf8(body)) return body;
  // The length of the repaired text is checked before it is built, so an oversized result is
  // refused without being made, while a well-formed body passes whatever its size.
  if (WellFormedUtf8Length(body) > max_text) TooLarge(max_text);
  return ToWellFormedUtf8(body);
}

bool StartsWith(std::string_view body, std::string_view mark) { return body.starts_with(mark); }

// Closes the descriptor however Convert leaves, including when AppendBounded throws.
struct IconvHandle {
  iconv_t handle;
  ~IconvHandle() { iconv_close(handle); }
};

[[noreturn]] void UnknownCharset(const std::string& charset) {
  // Throwing and catching the ArgumentError here is what lets throw_with_nested attach it as the
  // nested cause.
  try {
    throw ArgumentError("'" + charset + "' is not a supported encoding name.");
  } catch (...) {
    std::throw_with_nested(InvalidOperationError(
        "The character set provided in ContentType is invalid. Cannot read content as string "
        "using an invalid character set."));
  }
}

// Decodes `bytes` from `encoding` through iconv; a sequence it cannot convert becomes U+FFFD and
// is skipped by one code unit of `unit` bytes.
std::string Convert(std::string_view bytes, const std::string& encoding, std::size_t unit,
                    const std::string& charset_name, std::size_t max_text) {
  // A failed open is reported under the caller's charset name, not under the iconv name chosen for
  // it.
  iconv_t handle = iconv_open("UTF-8", encoding.c_str());
  if (handle == reinterpret_cast<iconv_t>(-1)) UnknownCharset(charset_name);
  IconvHandle owner{handle};
  std::string out;
  // Starts at one and a half times the input plus a little, capped at max_text; AppendBounded
  // grows it from there.
  out.reserve(std::min(max_text, bytes.size() + bytes.size() / 2 + 16));
  char buffer[16384];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    // iconv advances in, in_left, to and to_left itself, and whatever it wrote is appended before
    // errno is examined, so converted bytes are never lost on an error.
    std::size_t done = iconv(handle, &in, &in_left, &to, &to_left);
    AppendBounded(out, std::string_view(buffer, static_cast<std::size_t>(to - buffer)), max_text);
    if (done != static_cast<std::size_t>(-1)) continue;
    // E2BIG only means the buffer filled; the next pass starts again with an empty buffer.
    if (errno == E2BIG) continue;
    AppendBounded(out, kReplacement, max_text);
    // EINVAL is an incomplete sequence at the end; with one unit or less left, nothing follows the
    // bad unit. So UTF-16LE "a\0b" ends as "a" and one U+FFFD.
    if (errno == EINVAL || in_left <= unit) break;  // truncated at the end
    in += unit;
    in_left -= unit;
    // Resets the shift state after skipping a unit, so the next call starts from the initial
    // state.
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush a stateful encoding.
  char* to = buffer;
  std::size_t to_left = sizeof buffer;
  // A null input asks iconv to write whatever returns a stateful encoding to its initial state.
  iconv(handle, nullptr, nullptr, &to, &to_left);
  AppendBounded(out, std::string_view(buffer, static_cast<std::size_t>(to - buffer)), max_text);
  return out;
}

bool IsUtf8Name(std::string_view lower_name) {
  return lower_name == "utf-8" || lower_name == "utf8";
}

std::string DropMark(std::string text) {
  if (std::string_view(text).starts_with(kUtf8Mark)) text.erase(0, kUtf8Mark.size());
  return text;
}

std::string DecodeNamed(std::string body, const std::string& charset, std::size_t max_text) {
  std::string name = Lower(charset);
  // A suffix such as "//IGNORE" would change iconv's behaviour; no real character set has one.
  if (name.empty() || name.find_first_of("/,") != std::string::npos) UnknownCharset(charset);
  // UTF-8 names never reach iconv, so a well-formed body comes back moved and unchanged.
  if (IsUtf8Name(name)) return Utf8Body(std::move(body), max_text);
  std::string_view bytes = body;
  // iconv reads an unmarked "UTF-16" in host order and keeps a mark as U+FEFF: the mark
  // decides here, and little-endian is the default, as for the unmarked web form.
  if (name == "utf-16" || name == "utf16") {
    // Converted as big-endian without the two mark bytes.
    if (StartsWith(bytes, "\xFE\xFF"))
      return DropMark(Convert(bytes.substr(2), "UTF-16BE", 2, charset, max_text));
    // A little-endian mark is removed, and an unmarked body is read as little-endian.
    if (StartsWith(bytes, "\xFF\xFE")) bytes.remove_prefix(2);
    return DropMark(Convert(bytes, "UTF-16LE", 2, charset, max_text));
  }
  if (name == "utf-32" || name == "utf32") {
    // Only a matching four-byte mark selects big-endian; the same pattern follows for
    // little-endian.
    if (StartsWith(bytes, std::string_view("\0\0\xFE\xFF", 4))) {
      return DropMark(Convert(bytes.substr(4), "UTF-32BE", 4, charset, max_text));
    }
    if (StartsWith(bytes, std::string_view("\xFF\xFE\0\0", 4))) bytes.remove_prefix(4);
    return DropMark(Convert(bytes, "UTF-32LE", 4, charset, max_text));
  }
  // The unit is how far Convert skips past an unconvertible sequence: one byte by default, two for
  // UTF-16 or UCS-2 names such as "utf-16le", and four for UTF-32 or UCS-4 names.
  std::size_t unit = 1;
  if (name.starts_with("utf-16") || name.starts_with("utf16") || name.starts_with("ucs-2") ||
      name.starts_with("ucs2")) {
    unit = 2;
  } else if (name.starts_with("utf-32") || name.starts_with("utf32") || name.starts_with("ucs-4") ||
             name.starts_with("ucs4")) {
    unit = 4;
  }
  // The caller's name goes to iconv as written. DropMark removes the U+FEFF that iconv makes from
  // a leading mark, which is why "utf-16le" with a mark yields "a". Latin-1 mark bytes decode to
  // other characters and stay.
  return DropMark(Convert(bytes, charset, unit, charset, max_text));
}

}  // namespace

std::optional<std::string> CharsetOf(std::string_view content_type) {
  // The media type before the first ';' is skipped, and at then always sits on a ';'.
  std::size_t at = NextSeparator(content_type, 0);
  while (at < content_type.size()) {
    std::size_t end = NextSeparator(content_type, at + 1);
    std::string_view parameter = content_type.substr(at + 1, end - at - 1);
    at = end;
    std::size_t equals = parameter.find('=');
    // Parameters without '=' are ignored, and the first one named charset decides.
    if (equals == std::string_view::npos) continue;
    if (Lower(Trim(parameter.substr(0, equals))) != "charset") continue;
    // Trimmed both before and after unquoting, so "\" utf-8 \"" gives "utf-8".
    std::string value = Unquote(Trim(parameter.substr(equals + 1)));
    std::string_view trimmed = Trim(value);
    // An empty value such as "charset=" counts as no charset, and the search stops here without
    // trying a later charset parameter.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

std::string DecodeText(std::string body, std::optional<std::string_view> content_type,
                       std::size_t max_text) {
  if (content_type) {
    // A named charset wins over any mark in the body.
    if (std::optional<std::string> charset = CharsetOf(*content_type)) {
      return DecodeNamed(std::move(body), *charset, max_text);
    }
  }
  std::string_view bytes = body;
  // The four-byte little-endian mark is tested before the two-byte one, which is its prefix; in
  // the other order a UTF-32LE body would be read as UTF-16LE.
  if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
    return Convert(bytes.substr(4), "UTF-32LE", 4, "utf-32", max_text);
  }
  if (bytes.starts_with("\xFF\xFE")) {
    return Convert(bytes.substr(2), "UTF-16LE", 2, "utf-16", max_text);
  }
  if (bytes.starts_with("\xFE\xFF")) {
    return Convert(bytes.substr(2), "UTF-16BE", 2, "utf-16BE", max_text);
  }
  if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
    return Convert(bytes.substr(4), "UTF-32BE", 4, "utf-32BE", max_text);
  }
  // Utf8Body removes a UTF-8 mark itself.
  return Utf8Body(std::move(body), max_text);
}

bool DecodesUtf8Unchanged(std::optional<std::string_view> content_type) {
  // True when there is no content type, or it names no charset, or it names utf-8 or utf8 in any
  // ASCII case; quotes are already removed by CharsetOf.
  if (!content_type) return true;
  const std::optional<std::string> charset = CharsetOf(*content_type);
  if (!charset) return true;
  return IsUtf8Name(Lower(*charset));
}

}  // namespace Quellmark::Platform

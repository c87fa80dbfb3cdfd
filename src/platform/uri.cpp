/*
 * Reads and normalises addresses for Uri. The constructor first tries PlainAddress, a quick test
 * for simple http or https addresses already in libcurl's written form. Otherwise it splits the
 * text as RFC 3986 appendix B does and requires a scheme. An address with an authority is then
 * handed to libcurl through CurlUrl; any other text is kept as read, with a lower-cased scheme,
 * and reading_ is set to Rfc3986. Resolve applies RFC 3986 reference resolution by hand and reads
 * the result again. The display and request strings drop user information, either by hand or
 * through libcurl, and EscapeDataString percent-encodes every byte outside the unreserved set.
 */
#include "platform/uri.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "platform/curl.h"
#include "platform/error.h"
#include "platform/utf8.h"

namespace Quellmark::Platform {

namespace {

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number without a leading zero, up to `limit`.
bool IsPlainNumber(std::string_view text, unsigned long limit) {
  // More than five digits is refused before the loop, which also keeps value far from overflow;
  // "0" alone is accepted, but "01" is not.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value <= limit;
}

// Lower-case labels of letters, digits and hyphens, one of them starting with a letter (so that
// libcurl's IPv4 reading of "127.1" or "0x7f.1" cannot apply), or a dotted quad as libcurl writes
// one.
bool IsPlainHost(std::string_view host) {
  bool has_name_label = false;
  int labels = 0;
  bool all_numbers = true;
  while (true) {
    std::size_t dot = host.find('.');
    std::string_view label = host.substr(0, dot);
    // Empty labels, as in "a..b" or a trailing dot, and labels over 63 characters are refused, and
    // upper-case letters fail the character test.
    if (label.empty() || label.size() > 63) return false;
    for (char c : label) {
      if (!IsLower(c) && !IsDigit(c) && c != '-') return false;
    }
    if (IsLower(label[0])) has_name_label = true;
    if (!IsPlainNumber(label, 255)) all_numbers = false;
    ++labels;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return has_name_label || (all_numbers && labels == 4);
}

bool IsPlainPath(std::string_view path) {
  // Dot segments would be removed and anything beyond the unreserved characters may be escaped.
  std::size_t start = 0;
  // Each segment runs from the '/' at start to the next one; an empty path passes, and so do empty
  // segments as in "//".
  while (start < path.size()) {
    std::size_t end = path.find('/', start + 1);
    std::string_view segment = path.substr(
        start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
    if (segment == "." || segment == "..") return false;
    for (char c : segment) {
      if (!IsLower(c) && !IsDigit(c) && !(c >= 'A' && c <= 'Z') && c != '-' && c != '.' &&
          c != '_' && c != '~') {
        return false;
      }
    }
    if (end == std::string_view::npos) break;
    start = end;
  }
  return true;
}

// RFC 3986: the components of a reference as its appendix B splits any text; an absent
// component differs from an empty one.
struct Components {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

Components Split(std::string_view text) {
  Components parts;
  // A scheme only when the first of ":/?#" is a ':' past position 0; "a/b:c" and ":x" have none.
  if (std::size_t end = text.find_first_of(":/?#");
      end != std::string_view::npos && end > 0 && text[end] == ':') {
    parts.scheme = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  auto take_until = [&text](std::string_view stops) {
    std::string_view taken = text.substr(0, text.find_first_of(stops));
    text.remove_prefix(taken.size());
    return taken;
  };
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    parts.authority = take_until("/?#");
  }
  parts.path = take_until("?#");
  if (text.starts_with('?')) {
    text.remove_prefix(1);
    parts.query = take_until("#");
  }
  if (text.starts_with('#')) parts.fragment = text.substr(1);
  return parts;
}

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool IsPchar(char c) { return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@'; }

// Every character passes `allowed` or belongs to a "%XX" escape.
template <typename Allowed>
bool IsEscapedText(std::string_view text, Allowed allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Fewer than two characters after '%' fail, so "%4" is refused and "%41" passes.
      if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) return false;
      i += 2;
    } else if (!allowed(text[i])) {
      return false;
    }
  }
  return true;
}

bool IsScheme(std::string_view text) {
  if (text.empty() || !IsAlpha(text[0])) return false;
  for (char c : text) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool IsDecimalOctet(std::string_view text) { return IsPlainNumber(text, 255) && text.size() <= 3; }

bool IsIpv4Address(std::string_view text) {
  for (int i = 0; i < 4; ++i) {
    std::size_t dot = text.find('.');
    // The first three parts need a following dot and the fourth must have none, so exactly three
    // dots are allowed: "1.2.3" fails at the third part and "1.2.3.4.5" at the fourth.
    if ((i < 3) == (dot == std::string_view::npos)) return false;
    if (!IsDecimalOctet(text.substr(0, dot))) return false;
    text.remove_prefix(i < 3 ? dot + 1 : text.size());
  }
  return true;
}

// Groups of one to four hex digits separated by ":", the last two may be an IPv4 address, and one
// "::" may stand for one or more zero groups.
bool IsIpv6Address(std::string_view text) {
  std::size_t gap = text.find("::");
  if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) {
    return false;
  }
  int groups = 0;
  // An IPv4 address allowed at the end counts as two groups; an empty part is fine only as one
  // side of "::".
  auto count = [&groups](std::string_view part, bool may_end_in_ipv4) {
    if (part.empty()) return true;
    while (true) {
      std::size_t colon = part.find(':');
      std::string_view group = part.substr(0, colon);
      if (colon == std::string_view::npos && may_end_in_ipv4 && IsIpv4Address(group)) {
        groups += 2;
        return true;
      }
      if (group.empty() || group.size() > 4) return false;
      for (char c : group) {
        if (!IsHex(c)) return false;
      }
      ++groups;
      if (colon == std::string_view::npos) return true;
      part.remove_prefix(colon + 1);
    }
  };
  // Without "::" exactly eight groups are needed; with it, at most seven, so the gap stands for at
  // least one zero group ("1::" has one, "::" none).
  if (gap == std::string_view::npos) return count(text, true) && groups == 8;
  return count(text.substr(0, gap), false) && count(text.substr(gap + 2), true) && groups <= 7;
}

bool IsIpFuture(std::string_view text) {
  // "v", at least one hex digit, a dot and at least one more character; dot < 2 is what demands
  // the hex digit.
  if (text.size() < 4 || (text[0] != 'v' && text[0] != 'V')) return false;
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot < 2 || dot + 1 == text.size()) return false;
  for (char c : text.substr(1, dot - 1)) {
    if (!IsHex(c)) return false;
  }
  for (char c : text.substr(dot + 1)) {
    if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':') return false;
  }
  return true;
}

struct Authority {
  std::optional<std::string_view> user_information;
  std::string_view host;
  std::optional<std::string_view> port;
};

// Nullopt when the authority cannot be told apart into its parts.
std::optional<Authority> SplitAuthority(std::string_view text) {
  Authority parts;
  if (std::size_t at = text.find('@'); at != std::string_view::npos) {
    parts.user_information = text.substr(0, at);
    text.remove_prefix(at + 1);
  }
  std::size_t host_end = 0;
  // A bracketed host runs through ']', and whatever follows must be ':' and a port, so "[::1]x"
  // gives nullopt.
  if (text.starts_with('[')) {
    host_end = text.find(']');
    if (host_end == std::string_view::npos) return std::nullopt;
    ++host_end;
  } else {
    // find gives npos when there is no colon, and min turns that into the whole text.
    host_end = std::min(text.find(':'), text.size());
  }
  parts.host = text.substr(0, host_end);
  text.remove_prefix(host_end);
  if (!text.empty()) {
    if (text[0] != ':') return std::nullopt;
    parts.port = text.substr(1);
  }
  return parts;
}

bool IsAuthority(std::string_view text) {
  std::optional<Authority> parts = SplitAuthority(text);
  if (!parts) return false;
  if (parts->user_information && !IsEscapedText(*parts->user_information, [](char c) {
        return IsUnreserved(c) || IsSubDelim(c) || c == ':';
      })) {
    return false;
  }
  if (parts->host.starts_with('[')) {
    // The host still carries its brackets, which are removed before the address is checked.
    std::string_view literal = parts->host.substr(1, parts->host.size() - 2);
    if (!IsIpv6Address(literal) && !IsIpFuture(literal)) return false;
  } else if (!IsEscapedText(parts->host, [](char c) { return IsUnreserved(c) || IsSubDelim(c); })) {
    return false;
  }
  if (parts->port) {
    // A port may be empty but holds only digits.
    for (char c : *parts->port) {
      if (!IsDigit(c)) return false;
    }
  }
  return true;
}

// A URI or a relative reference by the grammar, once split.
bool IsReference(const Components& parts) {
  if (parts.scheme && !IsScheme(*parts.scheme)) return false;
  if (parts.authority && !IsAuthority(*parts.authority)) return false;
  // Without a scheme, a colon in the first segment would make it one.
  if (!parts.scheme && !parts.authority &&
      parts.path.substr(0, parts.path.find('/')).find(':') != std::string_view::npos) {
    return false;
  }
  auto in_path = [](char c) { return IsPchar(c) || c == '/'; };
  auto in_query = [](char c) { return IsPchar(c) || c == '/' || c == '?'; };
  return IsEscapedText(parts.path, in_path) &&
         (!parts.query || IsEscapedText(*parts.query, in_query)) &&
         (!parts.fragment || IsEscapedText(*parts.fragment, in_query));
}

bool IsHttpScheme(std::string_view scheme) {
  auto same = [scheme](std::string_view name) {
    if (scheme.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      // Setting bit 0x20 lowers ASCII letters, so "HTTPS" and "Http" match.
      if ((scheme[i] | 0x20) != name[i]) return false;
    }
    return true;
  };
  return same("http") || same("https");
}

std::string WithLowerCaseScheme(std::string_view text) {
  std::string out(text);
  // Stops at the first ':', so only the scheme changes case.
  for (std::size_t i = 0; i < out.size() && out[i] != ':'; ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  // Drops everything from the last '/' of out, or all of out when it has none.
  auto drop_last_segment = [&out] {
    std::size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  // "/a/b/../c": "/a" and "/b" are copied, "/../" drops "/b", and "/c" is added, giving "/a/c".
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      drop_last_segment();
    } else if (in == "/..") {
      in = "/";
      drop_last_segment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      std::size_t end = in.find('/', 1);
      if (end == std::string_view::npos) end = in.size();
      out += in.substr(0, end);
      in.remove_prefix(end);
    }
  }
  return out;
}

// RFC 3986, 5.3. A path that starts with "//" without an authority would read as one: "/."
// before it keeps its meaning.
std::string Recompose(std::string_view scheme, std::optional<std::string_view> authority,
                      std::string_view path, std::optional<std::string_view> query,
                      std::optional<std::string_view> fragment) {
  std::string out(scheme);
  out += ':';
  if (authority) {
    out += "//";
    out += *authority;
  } else if (path.starts_with("//")) {
    // A path "//x" without an authority becomes "s:/.//x", which RemoveDotSegments would turn back
    // into "//x".
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

// libcurl's text of an address it reads, with the parts cleared.
std::string WithoutParts(const std::string& text, std::initializer_list<CurlUrlPart> parts) {
  CurlUrl url(text);
  for (CurlUrlPart part : parts) url.Clear(part);
  return url.Text();
}

[[noreturn]] void RefuseByGrammar() {
  throw UriFormatError("Invalid URI: The format of the URI could not be determined.");
}

}  // namespace

namespace detail {

// "http[s]://host[:port]/path" in the very form libcurl writes it back, known without loading
// libcurl: the built-in addresses and the usual overrides. Anything else goes through libcurl.
std::optional<std::string> PlainAddress(std::string_view text) {
  std::string_view rest = text;
  // Only these lower-case prefixes qualify; any other scheme or case is read through libcurl.
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  std::size_t path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path =
      path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  std::size_t colon = authority.find(':');
  if (!IsPlainHost(authority.substr(0, colon))) return std::nullopt;
  if (colon != std::string_view::npos && !IsPlainNumber(authority.substr(colon + 1), 65535)) {
    return std::nullopt;
  }
  // Ports run from 1 to 65535 here; "0" goes through libcurl.
  if (colon != std::string_view::npos && authority.substr(colon + 1) == "0") return std::nullopt;
  if (!IsPlainPath(path)) return std::nullopt;
  std::string normalised(text);
  if (path.empty()) normalised += '/';
  return normalised;
}

std::string NormaliseWithCurl(std::string_view text) { return CurlUrl(text).Text(); }

}  // namespace detail

Uri::Uri(std::string_view text) {
  if (text.empty()) throw UriFormatError("Invalid URI: The URI is empty.");
  if (text.find('\0') != std::string_view::npos) RefuseMalformedUrl();
  if (std::optional<std::string> plain = detail::PlainAddress(text)) {
    text_ = std::move(*plain);
    return;
  }
  Components parts = Split(text);
  // libcurl takes "1http://h/" and "+a://h" for absolute; a scheme begins with a letter.
  if (!parts.scheme || !IsScheme(*parts.scheme)) RefuseByGrammar();
  if (!parts.authority) {
    // libcurl refuses "scheme:path" and takes "scheme:/path" for "scheme://path/".
    if (!IsReference(parts)) RefuseByGrammar();
    // Without an authority the text never reaches libcurl: "mailto:A@B" is stored as "mailto:A@B"
    // with only its scheme lowered.
    text_ = WithLowerCaseScheme(text);
    reading_ = Reading::Rfc3986;
    return;
  }
  try {
    text_ = detail::NormaliseWithCurl(text);
  } catch (const UriFormatError&) {
    if (!IsReference(parts)) throw;
    // SplitAuthority cannot give nullopt here, since IsReference has already accepted this
    // authority through it.
    if (IsHttpScheme(*parts.scheme) && SplitAuthority(*parts.authority)->host.empty()) throw;
    text_ = WithLowerCaseScheme(text);
    reading_ = Reading::Rfc3986;
  }
}

Uri Uri::Resolve(std::string_view reference) const {
  if (reference.find('\0') != std::string_view::npos) RefuseMalformedUrl();
  Components ref = Split(reference);
  // RFC 3986, 5.2.2, on the address as read. Not libcurl's resolution: it merges at the base's
  // last "/" even when that stands in its fragment.
  if (!IsReference(ref)) RefuseByGrammar();
  bool absolute = ref.scheme.has_value();
  Components base = Split(text_);
  std::string_view scheme = absolute ? *ref.scheme : *base.scheme;
  std::optional<std::string_view> authority = base.authority;
  std::optional<std::string_view> query = ref.query;
  std::string path;
  // A reference with a scheme or an authority brings its own authority, which may be none, and
  // path.
  if (absolute || ref.authority) {
    authority = ref.authority;
    path = RemoveDotSegments(ref.path);
  } else if (ref.path.empty()) {
    // An empty reference path keeps the base path and, unless the reference has one, the base
    // query; the fragment is always the reference's.
    path = base.path;
    if (!query) query = base.query;
  } else if (ref.path.starts_with('/')) {
    path = RemoveDotSegments(ref.path);
  } else {
    std::string merged;
    if (base.authority && base.path.empty()) {
      merged = "/";
    } else if (std::size_t slash = base.path.rfind('/'); slash != std::string_view::npos) {
      merged = base.path.substr(0, slash + 1);
    }
    merged += ref.path;
    path = RemoveDotSegments(merged);
  }
  std::string text = Recompose(scheme, authority, path, query, ref.fragment);
  // With an authority, the whole result is read as any address is: so libcurl is handed an
  // absolute address to request, never a reference to resolve.
  if (authority) return Uri(text);
  // Without an authority the result is kept as resolved, with its scheme lowered, and is not read
  // again.
  return Uri(Reading::Rfc3986, WithLowerCaseScheme(text));
}

std::string Uri::ToDisplayString() const {
  if (reading_ == Reading::Rfc3986) {
    Components parts = Split(text_);
    std::optional<std::string_view> authority = parts.authority;
    std::string_view path = parts.path;
    if (authority) {
      if (std::size_t at = authority->find('@'); at != std::string_view::npos) {
        authority = authority->substr(at + 1);
      }
    } else if (std::size_t at = path.rfind('@'); at != std::string_view::npos) {
      // "user:password@host/path" without "//" reads as a scheme and a path, but what a reader
      // takes for user information is left out all the same.
      path.remove_prefix(at + 1);
    }
    return Recompose(*parts.scheme, authority, path, std::nullopt, std::nullopt);
  }
  // libcurl clears the user, password, options, query and fragment, and writes the rest back.
  return WithoutParts(text_, {CurlUrlPart::User, CurlUrlPart::Password, CurlUrlPart::Options,
                              CurlUrlPart::Query, CurlUrlPart::Fragment});
}

std::string Uri::ToRequestString() const {
  std::optional<std::string_view> authority = Split(text_).authority;
  // The request string keeps query and fragment; libcurl is only asked when the authority holds an
  // '@'.
  if (reading_ == Reading::Rfc3986 || !authority ||
      authority->find('@') == std::string_view::npos) {
    return text_;
  }
  return WithoutParts(text_, {CurlUrlPart::User, CurlUrlPart::Password, CurlUrlPart::Options});
}

// Empty when the stored text has no scheme.
std::string Uri::Scheme() const { return std::string(Split(text_).scheme.value_or("")); }

bool Uri::HasAuthority() const { return Split(text_).authority.has_value(); }

std::string EscapeDataString(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string well_formed;
  // Ill-formed UTF-8 is repaired first, and each byte of the result is then escaped, so "é"
  // becomes "%C3%A9" and a space "%20".
  if (!IsWellFormedUtf8(text)) {
    well_formed = ToWellFormedUtf8(text);
    text = well_formed;
  }
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      // Upper-case hex, high nibble first.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace Quellmark::Platform

#include "platform/uri.h"

#include <memory>
#include <optional>

#include "platform/curl_library.h"
#include "platform/error.h"
#include "platform/utf8.h"

namespace Quellmark::Platform {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { Curl().url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* text = nullptr;
  ~CurlText() {
    if (text != nullptr) Curl().free(text);
  }
};

// Other schemes than libcurl's own are accepted as addresses; a request to one fails later.
constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME;

UrlHandle NewHandle() {
  UrlHandle url(Curl().url());
  if (!url) throw std::bad_alloc();
  return url;
}

std::string WholeUrl(CURLU* url) {
  CurlText out;
  if (CURLUcode code = Curl().url_get(url, CURLUPART_URL, &out.text, 0); code != CURLUE_OK) {
    throw UriFormatError(std::string("Invalid URI: ") + Curl().url_strerror(code) + ".");
  }
  return out.text;
}

// The address text is never put into the message: an address may carry a password.
[[noreturn]] void Refuse(CURLUcode code) {
  throw UriFormatError(std::string("Invalid URI: The format of the URI could not be determined (") +
                       Curl().url_strerror(code) + ").");
}

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number without a leading zero, up to `limit`.
bool IsPlainNumber(std::string_view text, unsigned long limit) {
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

}  // namespace

namespace detail {

// "http[s]://host[:port]/path" in the very form libcurl writes it back, known without loading
// libcurl: the built-in addresses and the usual overrides. Anything else goes through libcurl.
std::optional<std::string> PlainAddress(std::string_view text) {
  std::string_view rest = text;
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
  if (colon != std::string_view::npos && authority.substr(colon + 1) == "0") return std::nullopt;
  if (!IsPlainPath(path)) return std::nullopt;
  std::string normalised(text);
  if (path.empty()) normalised += '/';
  return normalised;
}

std::string NormaliseWithCurl(std::string_view text) {
  UrlHandle url = NewHandle();
  if (CURLUcode code =
          Curl().url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), kParseFlags);
      code != CURLUE_OK) {
    Refuse(code);
  }
  return WholeUrl(url.get());
}

}  // namespace detail

Uri::Uri(std::string_view text) {
  if (text.empty()) throw UriFormatError("Invalid URI: The URI is empty.");
  if (text.find('\0') != std::string_view::npos) Refuse(CURLUE_MALFORMED_INPUT);
  if (std::optional<std::string> plain = detail::PlainAddress(text)) {
    text_ = std::move(*plain);
    return;
  }
  // A fresh handle: one that already holds an address would take "example.com" as relative.
  text_ = detail::NormaliseWithCurl(text);
}

Uri Uri::Resolve(std::string_view reference) const {
  if (reference.find('\0') != std::string_view::npos) Refuse(CURLUE_MALFORMED_INPUT);
  // libcurl departs from RFC 3986 for the empty reference and a bare fragment; both are simple.
  if (reference.empty() || reference.front() == '#') {
    std::string base = text_.substr(0, text_.find('#'));
    return Uri(Normalised{}, base + std::string(reference));
  }
  UrlHandle url = NewHandle();
  if (CURLUcode code = Curl().url_set(url.get(), CURLUPART_URL, text_.c_str(), kParseFlags);
      code != CURLUE_OK) {
    Refuse(code);
  }
  if (CURLUcode code =
          Curl().url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), kParseFlags);
      code != CURLUE_OK) {
    Refuse(code);
  }
  return Uri(Normalised{}, WholeUrl(url.get()));
}

std::string Uri::ToDisplayString() const {
  UrlHandle url = NewHandle();
  if (CURLUcode code = Curl().url_set(url.get(), CURLUPART_URL, text_.c_str(), kParseFlags);
      code != CURLUE_OK) {
    Refuse(code);
  }
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                         CURLUPART_FRAGMENT}) {
    if (CURLUcode code = Curl().url_set(url.get(), part, nullptr, 0); code != CURLUE_OK) {
      Refuse(code);
    }
  }
  return WholeUrl(url.get());
}
std::string EscapeDataString(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string well_formed;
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
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace Quellmark::Platform

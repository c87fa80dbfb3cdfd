#include "platform/uri.h"

#include <curl/curl.h>

#include <memory>

#include "platform/error.h"
#include "platform/utf8.h"

namespace Quellmark::Platform {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// Other schemes than libcurl's own are accepted as addresses; a request to one fails later.
constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME;

UrlHandle NewHandle() {
  UrlHandle url(curl_url());
  if (!url) throw std::bad_alloc();
  return url;
}

std::string WholeUrl(CURLU* url) {
  CurlText out;
  if (CURLUcode code = curl_url_get(url, CURLUPART_URL, &out.text, 0); code != CURLUE_OK) {
    throw UriFormatError(std::string("Invalid URI: ") + curl_url_strerror(code) + ".");
  }
  return out.text;
}

// The address text is never put into the message: an address may carry a password.
[[noreturn]] void Refuse(CURLUcode code) {
  throw UriFormatError(std::string("Invalid URI: The format of the URI could not be determined (") +
                       curl_url_strerror(code) + ").");
}

}  // namespace

Uri::Uri(std::string_view text) {
  if (text.empty()) throw UriFormatError("Invalid URI: The URI is empty.");
  if (text.find('\0') != std::string_view::npos) Refuse(CURLUE_MALFORMED_INPUT);
  // A fresh handle: one that already holds an address would take "example.com" as relative.
  UrlHandle url = NewHandle();
  if (CURLUcode code =
          curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), kParseFlags);
      code != CURLUE_OK) {
    Refuse(code);
  }
  text_ = WholeUrl(url.get());
}

Uri Uri::Resolve(std::string_view reference) const {
  if (reference.find('\0') != std::string_view::npos) Refuse(CURLUE_MALFORMED_INPUT);
  // libcurl departs from RFC 3986 for the empty reference and a bare fragment; both are simple.
  if (reference.empty() || reference.front() == '#') {
    std::string base = text_.substr(0, text_.find('#'));
    return Uri(Normalised{}, base + std::string(reference));
  }
  UrlHandle url = NewHandle();
  if (CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text_.c_str(), kParseFlags);
      code != CURLUE_OK) {
    Refuse(code);
  }
  if (CURLUcode code =
          curl_url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), kParseFlags);
      code != CURLUE_OK) {
    Refuse(code);
  }
  return Uri(Normalised{}, WholeUrl(url.get()));
}

std::string Uri::ToDisplayString() const {
  UrlHandle url = NewHandle();
  if (CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text_.c_str(), kParseFlags);
      code != CURLUE_OK) {
    Refuse(code);
  }
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                         CURLUPART_FRAGMENT}) {
    if (CURLUcode code = curl_url_set(url.get(), part, nullptr, 0); code != CURLUE_OK) Refuse(code);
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

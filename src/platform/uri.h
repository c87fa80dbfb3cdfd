#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Quellmark::Platform {

// An absolute address (scheme and authority), as libcurl's URL parser understands one.
class Uri {
 public:
  // Raises UriFormatError when the text is empty, has no scheme (a bare host is not absolute) or
  // is otherwise malformed. Any scheme is taken; what can be fetched is the HTTP layer's concern.
  explicit Uri(std::string_view text);

  // The RFC 3986 resolution of a reference against this address: "a/b?q" replaces the last path
  // segment, "/a" the whole path, "//h/a" the authority, an absolute reference everything.
  Uri Resolve(std::string_view reference) const;

  // The address in libcurl's normalised form.
  const std::string& ToString() const noexcept { return text_; }

  // The address without user information, query and fragment: fit for a failure message.
  std::string ToDisplayString() const;

  friend bool operator==(const Uri& a, const Uri& b) noexcept { return a.text_ == b.text_; }

 private:
  struct Normalised {};
  Uri(Normalised, std::string text) : text_(std::move(text)) {}

  std::string text_;
};

// RFC 3986 data escaping for a query value: the unreserved characters (A-Z a-z 0-9 - . _ ~) stay,
// every other byte of the UTF-8 form becomes "%XX" with upper-case hex. Ill-formed UTF-8 is
// first replaced by U+FFFD, so it is sent as %EF%BF%BD.
std::string EscapeDataString(std::string_view text);

namespace detail {
// The normalised text of a plain "http[s]://host[:port]/path" address, found without libcurl;
// nullopt for anything else.
std::optional<std::string> PlainAddress(std::string_view text);
// libcurl's normalised text of an absolute address; raises UriFormatError.
std::string NormaliseWithCurl(std::string_view text);
}  // namespace detail

}  // namespace Quellmark::Platform

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Quellmark::Platform {

// An absolute address: a scheme, then the rest of RFC 3986's grammar ("scheme:hier-part").
//
// Addresses with "//" after the scheme are read as libcurl's URL parser reads them and kept in
// its normalised form. Addresses without "//" ("mailto:ops@example.org", "urn:isbn:123"), which
// libcurl refuses or misreads ("http:/h" as "http://h/"), and addresses with "//" whose authority
// libcurl refuses but RFC 3986 allows ("foo://h:99999/"), are read by the RFC 3986 grammar alone
// and kept as written, the scheme in lower case. Such an address can be resolved against and
// named, but never requested (IsReadByLibcurl is false).
class Uri {
 public:
  // Raises UriFormatError when the text is empty, has no scheme (a bare host is not absolute; a
  // scheme begins with a letter, so "1http://h/" has none) or is otherwise malformed. Any scheme
  // is taken; what can be fetched is the HTTP layer's concern. An http or https address with "//"
  // must name a host, as HTTP requires.
  explicit Uri(std::string_view text);

  // The resolution of RFC 3986, 5.2, against this address as read (libcurl's reading has removed
  // its dot segments, a normalisation of the base that 5.2.1 allows): "a/b?q" replaces the last
  // path segment, "/a" the whole path, "//h/a" the authority, an absolute reference everything.
  // This address's query stays only for an empty reference or a bare fragment, its fragment
  // never. Raises UriFormatError for a reference that the grammar refuses.
  Uri Resolve(std::string_view reference) const;

  // The address in libcurl's normalised form, or as written when libcurl does not read it.
  const std::string& ToString() const noexcept { return text_; }

  // The address without user information, query and fragment: fit for a failure message.
  // Without "//", a path up to an "@" counts as user information.
  std::string ToDisplayString() const;

  // The address without user information, which is never sent: what a request is made for.
  std::string ToRequestString() const;

  bool IsReadByLibcurl() const noexcept { return reading_ == Reading::Libcurl; }
  // In lower case.
  std::string Scheme() const;
  // Whether "//" and an authority (possibly empty) follow the scheme.
  bool HasAuthority() const;

  friend bool operator==(const Uri& a, const Uri& b) noexcept {
    return a.text_ == b.text_ && a.reading_ == b.reading_;
  }

 private:
  enum class Reading { Libcurl, Rfc3986 };
  Uri(Reading reading, std::string text) : text_(std::move(text)), reading_(reading) {}

  std::string text_;
  Reading reading_ = Reading::Libcurl;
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

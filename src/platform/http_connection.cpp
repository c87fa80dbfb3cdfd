/*
 * Sends HTTP requests over libcurl, with a base address, a timeout and a reply body limit that are
 * fixed once the first request starts, plus default headers. Every request goes through
 * Impl::Send, which resolves the target against the base, refuses addresses libcurl would misread,
 * builds the header lines, and runs one CurlEasy handle made on first use and kept for later
 * requests. The outcome becomes a response, an HttpRequestError, or a RequestTimeoutError with the
 * request error nested inside. Query text and header values are blanked out of failure texts.
 * Dispose releases the handle; after it, requests and those setters throw ObjectDisposedError.
 */
#include "platform/http_connection.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/curl.h"
#include "platform/error.h"
#include "platform/text_decoding.h"

namespace Quellmark::Platform {

namespace {

constexpr char kDisposedText[] =
    "Cannot access a disposed object. Object name: 'Quellmark::Platform::HttpConnection'.";

// The token characters allowed in a header name: letters, digits and the listed punctuation. A
// space or a colon is refused.
bool IsTokenCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whole seconds, plus the fraction without trailing zeros. Adding 1000 keeps leading zeros: 1005
// ms gives "1005", then "005", so "1.005"; 1500 ms gives "1.5"; 100000 ms gives "100".
std::string SecondsText(std::chrono::milliseconds timeout) {
  long long ms = timeout.count();
  std::string text = std::to_string(ms / 1000);
  if (long long fraction = ms % 1000; fraction != 0) {
    std::string digits = std::to_string(1000 + fraction).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

// Replaces every occurrence with "***". An empty secret returns at once, since it would match at
// every position. Skipping the three inserted characters keeps a secret made of stars from
// matching its own replacement forever.
void Redact(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "***");
    at += 3;
  }
}

std::string FailureText(std::string_view method, const Uri& address, std::string_view detail) {
  return "An error occurred while sending the request " + std::string(method) + " " +
         address.ToDisplayString() + ": " + std::string(detail);
}

std::string TooLargeText(std::size_t limit) {
  return "The reply body is larger than the limit of " + LimitText(limit) + ".";
}

// Why an address that libcurl does not read cannot be requested.
std::string Unfit(const Uri& address) {
  std::string scheme = address.Scheme();
  if (scheme != "http" && scheme != "https") {
    return "Unsupported protocol (Protocol \"" + scheme +
           "\" is not spoken: only http and https are)";
  }
  if (!address.HasAuthority()) return "The address names no host.";
  try {
    // Used only for its refusal; the normalised text is thrown away.
    detail::NormaliseWithCurl(address.ToString());
  } catch (const UriFormatError& refusal) {
    return refusal.what();
  }
  return "The address cannot be requested.";
}

// None sends no body; Json sends the text with a JSON type; Empty sends a zero-length POST body
// with no type.
enum class BodyKind { None, Json, Empty };

}  // namespace

namespace {

std::optional<std::string_view> TypeOf(const HttpResponse& response) {
  if (!response.ContentType) return std::nullopt;
  return *response.ContentType;
}

}  // namespace

// Body is moved into the decoder, so it cannot be relied on after this call.
std::string HttpResponse::ReadAsString() { return DecodeText(std::move(Body), TypeOf(*this)); }

bool HttpResponse::DecodesUtf8Unchanged() const {
  return Platform::DecodesUtf8Unchanged(TypeOf(*this));
}

struct HttpConnection::Impl {
  std::optional<Uri> base;
  std::chrono::milliseconds timeout = kDefaultTimeout;
  std::size_t max_body = kMaxResponseBody;
  std::vector<std::pair<std::string, std::string>> headers;
  // Set by the first Send, even one that then fails; from then on the fixed settings refuse
  // changes.
  bool started = false;
  bool disposed = false;
  // Made by the first request.
  std::unique_ptr<CurlEasy> easy;

  void Release() noexcept { easy.reset(); }

  // Disposal is checked first, so after Dispose the error is always ObjectDisposedError.
  void CheckChangeable() const {
    if (disposed) throw ObjectDisposedError(kDisposedText);
    if (started) {
      throw InvalidOperationError(
          "This instance has already started one or more requests. Properties can only be "
          "modified before sending the first request.");
    }
  }

  // With a base, Resolve handles the target; without one, the target must parse as an absolute
  // address, and the parse error is nested inside InvalidOperationError.
  Uri Target(std::string_view target) const {
    if (base) return base->Resolve(target);
    try {
      return Uri(target);
    } catch (const UriFormatError&) {
      std::throw_with_nested(InvalidOperationError(
          "An invalid request URI was provided. Either the request URI must be an absolute URI "
          "or BaseAddress must be set."));
    }
  }

  HttpResponse Send(const char* method, std::string_view target, BodyKind kind,
                    std::string_view body);
};

HttpResponse HttpConnection::Impl::Send(const char* method, std::string_view target, BodyKind kind,
                                        std::string_view body) {
  // Marked started before the address is checked, so even a request with a bad address fixes the
  // settings.
  if (disposed) throw ObjectDisposedError(kDisposedText);
  started = true;
  Uri address = Target(target);
  // libcurl would guess a scheme and a host for an address it does not read: "mailto:ops@h"
  // goes to h on port 80.
  if (!address.IsReadByLibcurl()) {
    throw HttpRequestError(FailureText(method, address, Unfit(address)));
  }
  if (!easy) easy = std::make_unique<CurlEasy>();

  std::vector<std::string> lines;
  // Two extra lines: the Expect line and possibly a content type.
  lines.reserve(headers.size() + 2);
  for (const auto& [name, value] : headers) {
    // "Name:" with nothing after it would remove the header; "Name;" sends it empty.
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl asks large bodies for "100-continue"; a server that ignores it stalls the request.
  lines.emplace_back("Expect:");
  // nullopt means no body at all; an empty view means a POST with a zero-length body.
  std::optional<std::string_view> post_body;
  switch (kind) {
    case BodyKind::None:
      break;
    case BodyKind::Json:
      lines.emplace_back("Content-Type: application/json; charset=utf-8");
      post_body = body;
      break;
    case BodyKind::Empty:
      // No content type either: libcurl would add a form type of its own.
      lines.emplace_back("Content-Type:");
      post_body = std::string_view();
      break;
  }

  HttpResponse response;
  std::string url = address.ToRequestString();
  CurlOutcome outcome =
      easy->Perform(CurlRequest{method, url, lines, post_body, timeout, max_body}, response.Body);
  switch (outcome.ending) {
    case CurlOutcome::Ending::Complete:
      response.StatusCode = outcome.status;
      response.ContentType = std::move(outcome.content_type);
      return response;
    case CurlOutcome::Ending::TooLarge:
      throw HttpRequestError(FailureText(method, address, TooLargeText(max_body)));
    case CurlOutcome::Ending::TimedOut:
    case CurlOutcome::Ending::Failed:
      break;
  }
  std::string detail = std::move(outcome.detail);
  // libcurl's texts name hosts and ports, not queries or header values; this keeps it so.
  std::string full = address.ToString();
  if (std::size_t query = full.find('?'); query != std::string::npos) {
    std::string query_text = full.substr(query + 1);
    Redact(detail, query_text.substr(0, query_text.find('#')));
  }
  // Empty header values are skipped by Redact's early return.
  for (const auto& header : headers) Redact(detail, header.second);
  std::string message = FailureText(method, address, detail);
  // A timeout is thrown and caught here only to nest it, so the caller sees RequestTimeoutError
  // first with the HttpRequestError inside; 100000 ms reads "100 seconds".
  if (outcome.ending != CurlOutcome::Ending::TimedOut) throw HttpRequestError(message);
  try {
    throw HttpRequestError(message);
  } catch (...) {
    std::throw_with_nested(
        RequestTimeoutError("The request was canceled due to the configured time-out of " +
                            SecondsText(timeout) + " seconds elapsing."));
  }
}

HttpConnection::HttpConnection() : impl_(std::make_unique<Impl>()) {}

HttpConnection::~HttpConnection() = default;

const std::optional<Uri>& HttpConnection::BaseAddress() const noexcept { return impl_->base; }

void HttpConnection::SetBaseAddress(Uri address) {
  impl_->CheckChangeable();
  impl_->base = std::move(address);
}

// The range is checked before the state, so a bad value reports ArgumentOutOfRangeError even after
// requests started.
void HttpConnection::SetTimeout(std::chrono::milliseconds timeout) {
  if (timeout <= std::chrono::milliseconds::zero() || timeout > kMaxTimeout) {
    throw ArgumentOutOfRangeError(
        "The time-out must be positive and at most 2147483647 milliseconds. (Parameter "
        "'timeout')");
  }
  impl_->CheckChangeable();
  impl_->timeout = timeout;
}

std::size_t HttpConnection::MaxResponseBody() const noexcept { return impl_->max_body; }

void HttpConnection::SetMaxResponseBody(std::size_t bytes) {
  if (bytes == 0) {
    throw ArgumentOutOfRangeError("The reply body limit must be positive. (Parameter 'bytes')");
  }
  impl_->CheckChangeable();
  impl_->max_body = bytes;
}

// Unlike the fixed settings, headers can still be added after requests started, and later requests
// send them. Duplicates are kept, and each one is sent.
void HttpConnection::AddDefaultHeader(std::string_view name, std::string_view value) {
  if (name.empty()) throw ArgumentError("The header name must not be empty. (Parameter 'name')");
  for (char c : name) {
    if (!IsTokenCharacter(c)) throw ArgumentError("The header name format is invalid.");
  }
  // The explicit length 3 includes the NUL; a plain literal would end the view before it. Refusing
  // CR and LF keeps each value to one header line.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw ArgumentError("New-line or NUL characters are not allowed in header values.");
  }
  impl_->headers.emplace_back(name, value);
}

void HttpConnection::ClearDefaultHeaders() noexcept { impl_->headers.clear(); }

const std::vector<std::pair<std::string, std::string>>& HttpConnection::DefaultHeaders()
    const noexcept {
  return impl_->headers;
}

HttpResponse HttpConnection::Get(std::string_view target) {
  return impl_->Send("GET", target, BodyKind::None, {});
}

// Sends `json` as given, labelled as UTF-8 JSON.
HttpResponse HttpConnection::PostJson(std::string_view target, std::string_view json) {
  return impl_->Send("POST", target, BodyKind::Json, json);
}

HttpResponse HttpConnection::PostEmpty(std::string_view target) {
  return impl_->Send("POST", target, BodyKind::Empty, {});
}

HttpResponse HttpConnection::Delete(std::string_view target) {
  return impl_->Send("DELETE", target, BodyKind::None, {});
}

// Safe to call more than once: resetting an empty handle does nothing. Getters keep working after
// it.
void HttpConnection::Dispose() noexcept {
  impl_->Release();
  impl_->disposed = true;
}

}  // namespace Quellmark::Platform

#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/uri.h"

namespace Quellmark::Platform {

// A complete reply: its status, its declared content type and its body bytes.
struct HttpResponse {
  long StatusCode = 0;
  std::optional<std::string> ContentType;
  std::string Body;

  bool IsSuccessStatusCode() const noexcept { return StatusCode >= 200 && StatusCode <= 299; }
  // The body decoded as text (DecodeText); leaves Body empty.
  std::string ReadAsString();
  // Whether ReadAsString gives Body back unchanged when it is well-formed UTF-8 without a
  // byte-order mark: a reader that checks its UTF-8 itself may then take Body as it is.
  bool DecodesUtf8Unchanged() const;
};

// One HTTP connection object: a base address, a time-out over the whole exchange, default
// headers, and one libcurl handle that every request reuses, so that its connection stays open
// between requests. Only http and https are spoken, redirects are not followed, and TLS
// verification stays as libcurl has it.
//
// A failed exchange raises HttpRequestError, or RequestTimeoutError when the time-out elapsed.
// Their messages name the method and the address without user information and query (a query
// can carry a password) and never a header value (a header can carry a token). The user
// information of an address is never sent either.
class HttpConnection {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{100'000};
  static constexpr std::chrono::milliseconds kMaxTimeout{2'147'483'647};
  // The largest reply body taken by default: a longer one, declared or streamed, fails the
  // request before more of it is held.
  static constexpr std::size_t kMaxResponseBody = 256 << 20;

  HttpConnection();
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  const std::optional<Uri>& BaseAddress() const noexcept;
  // Raises InvalidOperationError once a request was sent, ObjectDisposedError after Dispose.
  void SetBaseAddress(Uri address);

  // Positive and at most kMaxTimeout, else ArgumentOutOfRangeError; refused like SetBaseAddress.
  void SetTimeout(std::chrono::milliseconds timeout);

  std::size_t MaxResponseBody() const noexcept;
  // Positive, else ArgumentOutOfRangeError; refused like SetBaseAddress.
  void SetMaxResponseBody(std::size_t bytes);

  // Added to every request. A name that is not an HTTP token, or a value with CR, LF or NUL
  // (which would start a header of its own), raises ArgumentError.
  void AddDefaultHeader(std::string_view name, std::string_view value);
  void ClearDefaultHeaders() noexcept;
  const std::vector<std::pair<std::string, std::string>>& DefaultHeaders() const noexcept;

  // `target` is resolved against the base address (RFC 3986); an absolute target stands alone.
  HttpResponse Get(std::string_view target);
  // The body is sent as "application/json; charset=utf-8".
  HttpResponse PostJson(std::string_view target, std::string_view json);
  // No body and no content type.
  HttpResponse PostEmpty(std::string_view target);
  HttpResponse Delete(std::string_view target);

  // Releases the handle and its connection; later requests and settings raise
  // ObjectDisposedError. A second call does nothing.
  void Dispose() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Quellmark::Platform

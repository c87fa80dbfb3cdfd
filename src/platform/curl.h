#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// libcurl behind our own types. "libcurl.so.4" is loaded with dlopen when the first address is
// parsed by it or the first request is made, so a run that needs neither never maps libcurl and
// the ~20 libraries it pulls in; curl.cpp is the only file that sees <curl/curl.h>. Every libcurl
// handle has one owner here (copying deleted), and every libcurl code becomes our failure here.
// A missing library or function raises HttpRequestError; a later use tries again.
namespace Quellmark::Platform {

// The parts of an address that CurlUrl can clear.
enum class CurlUrlPart { User, Password, Options, Query, Fragment };

// libcurl's URL handle: its reading and normalising of one absolute address. It never resolves
// a reference (uri.* does, by RFC 3986), so it is given its address once, when it is made.
// Refusals raise UriFormatError; their texts never hold the address, which may carry a password.
class CurlUrl {
 public:
  // Schemes that libcurl does not speak are taken as well.
  explicit CurlUrl(std::string_view absolute);
  ~CurlUrl();
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;

  void Clear(CurlUrlPart part);
  // The address held, in libcurl's normalised form.
  std::string Text() const;

 private:
  void* url_;
};

// The failure libcurl gives for input with a NUL, raised without handing it the input.
[[noreturn]] void RefuseMalformedUrl();

// One request as the HTTP layer wants it sent.
struct CurlRequest {
  const char* method;                            // "GET", "POST", "DELETE"
  const std::string& url;                        // the address to send to, without user information
  const std::vector<std::string>& header_lines;  // "Name: value", or "Name:" to drop a default
  // Sent as the POST body when present (possibly empty); nothing is sent when absent.
  std::optional<std::string_view> post_body;
  std::chrono::milliseconds timeout;  // over the whole exchange, connecting included
  std::size_t max_body;  // a longer reply body, declared or received, ends the transfer
};

// How a transfer ended. The body goes into the string given to Perform.
struct CurlOutcome {
  enum class Ending { Complete, TimedOut, TooLarge, Failed };
  Ending ending = Ending::Complete;
  long status = 0;
  std::optional<std::string> content_type;
  // Of a failed transfer: libcurl's description, its error buffer added where that says more.
  std::string detail;
};

class CurlShare;

// An easy handle that every request of one connection object reuses, so that its connection
// stays open between requests. It joins the connection share of its thread: connections, DNS
// answers and TLS sessions are shared by every handle of the thread. Only http and https are
// spoken and redirects are not followed.
class CurlEasy {
 public:
  // Initialises libcurl on the first call of the process.
  CurlEasy();
  ~CurlEasy();
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  // Raises HttpRequestError for an option that libcurl refuses or a reply it cannot describe,
  // std::bad_alloc when the body does not fit in memory; any other failure is the outcome's.
  // `body` is left empty by a failed transfer.
  CurlOutcome Perform(const CurlRequest& request, std::string& body);

 private:
  std::shared_ptr<CurlShare> share_;
  void* easy_ = nullptr;
};

}  // namespace Quellmark::Platform

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quellmark::Testing {

// What the fake answers on one path: FakeReply(404), FakeReply(200, "[]", "application/json"),
// FakeReply(200, "slow").Delay(std::chrono::seconds(30)).
struct FakeReply {
  static constexpr const char* kText = "text/plain; charset=utf-8";

  FakeReply(int status = 200, std::string body = {}, std::string content_type = kText)
      : status(status), body(std::move(body)), content_type(std::move(content_type)) {}

  FakeReply& Header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  FakeReply& Delay(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }
  FakeReply& ResetMidBody() {
    reset_mid_body = true;
    return *this;
  }
  FakeReply& NotHttp() {
    not_http = true;
    return *this;
  }
  // Answers only once FakeServices::ReleaseHeld() has been called.
  FakeReply& Hold() {
    held = true;
    return *this;
  }
  // A body of blanks made as it is sent rather than kept: `size` bytes, or without end when
  // absent. Framing::Length declares `size` (which it needs) whatever is sent after it.
  enum class Framing { Length, Chunked, UntilClose };
  FakeReply& Stream(Framing framing, std::optional<std::uint64_t> size = std::nullopt) {
    stream = framing;
    stream_size = size;
    return *this;
  }
  // In place of the blanks of a sized Stream: `head`, then `unit` over and over, then `tail`, the last
  // unit cut short where the tail begins, so that a body of any size is made of a few texts:
  // Stream(Framing::Length, 256 << 20).Pattern("[", "{},", "{}]").
  FakeReply& Pattern(std::string head, std::string unit, std::string tail) {
    pattern = {std::move(head), std::move(unit), std::move(tail)};
    return *this;
  }

  int status;
  std::string body;
  // Sent as the Content-Type header; empty sends none (cpp-httplib then adds "text/plain" to a
  // reply with a body).
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // further reply headers
  std::chrono::milliseconds delay{0};  // before answering; cut short when the fake stops
  bool reset_mid_body = false;         // the head and half the body, then a TCP reset
  bool not_http = false;               // bytes that are not an HTTP reply, then the close
  bool held = false;                   // until ReleaseHeld(); cut short when the fake stops
  std::optional<Framing> stream;       // in place of `body`
  std::optional<std::uint64_t> stream_size;
  struct BodyPattern {
    std::string head, unit, tail;
  };
  std::optional<BodyPattern> pattern;  // of a sized stream
};

// One request as the fake received it.
struct RecordedRequest {
  std::string method;
  std::string path;   // as sent, without the query
  std::string query;  // as sent (still escaped), without the "?"; empty when there is none
  // cpp-httplib drops a header whose value is empty.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header, its name compared without case; nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

// The account service and the channel service on one server at 127.0.0.1 and an ephemeral
// port, answering each path as a test sets and recording every request. Running once the
// constructor returns; stopped by the destructor. All members are safe to call from any thread.
class FakeServices {
 public:
  enum class Transport {
    Http,
    Https,  // a self-signed certificate for 127.0.0.1, made at start
  };

  // Each worker serves one connection at a time, for as long as the client keeps it open.
  explicit FakeServices(Transport transport = Transport::Http, std::size_t workers = 4);
  ~FakeServices();
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  int Port() const;
  // "http://127.0.0.1:PORT/" (or https): the account service's base address.
  std::string BaseAddress() const;
  // BaseAddress() + "quellmark/": the channel service's base address.
  std::string ChannelBaseAddress() const;

  // The reply for a path such as "/api/token/login", for every method; a key with a query
  // ("/api/token/create?type=1") answers only that exact query and wins over its path. A path
  // with no reply set gets 404 with an empty body.
  void SetReply(const std::string& path, FakeReply reply);
  // Lets the held replies go, those waiting now and any later ones.
  void ReleaseHeld();

  std::vector<RecordedRequest> Requests() const;
  // TCP connections accepted so far.
  std::size_t ConnectionCount() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Clears the proxy variables that libcurl would obey, so that requests to 127.0.0.1 stay local.
void ClearProxyEnvironment();

}  // namespace Quellmark::Testing

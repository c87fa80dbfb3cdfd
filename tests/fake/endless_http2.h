#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace Quellmark::Testing {

// An HTTPS server at 127.0.0.1 and an ephemeral port that speaks HTTP/2 only (chosen by ALPN)
// and answers every request with 200 and DATA frames without end, within the client's flow
// control: what cpp-httplib cannot serve. One connection at a time; stopped by the destructor.
class EndlessHttp2Service {
 public:
  EndlessHttp2Service();
  ~EndlessHttp2Service();
  EndlessHttp2Service(const EndlessHttp2Service&) = delete;
  EndlessHttp2Service& operator=(const EndlessHttp2Service&) = delete;

  // "https://127.0.0.1:PORT/".
  std::string BaseAddress() const;
  // Its self-signed certificate, for a client that is to trust it.
  const std::string& CertificatePem() const;
  // Requests answered so far, and the ":path" of the last one.
  std::size_t RequestCount() const;
  std::string LastPath() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace Quellmark::Testing

/*
 * Runs a TLS HTTP/2 server on a loopback port chosen by the kernel, answering every complete
 * request with status 200, a JSON content type and a body of spaces that goes on until the service
 * stops. The constructor sets up the TLS context with a fresh self-signed certificate and ALPN
 * limited to h2, binds and listens, then starts one thread that accepts and serves connections one
 * at a time. The nghttp2 callbacks reach the shared Record through the Connection passed as user
 * data, counting requests and keeping the last :path under its mutex. The destructor sets the stop
 * flag and joins; every wait polls for at most kPollMs, so the thread sees the flag soon after.
 */
#include "endless_http2.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "certificate.h"

namespace Quellmark::Testing {

namespace {

// Bounds each wait, and so how long the thread takes to notice stopping.
constexpr int kPollMs = 50;

// ALPN: "h2" or nothing, so that a client that cannot speak HTTP/2 fails to connect.
int SelectH2(SSL*, const unsigned char** out, unsigned char* out_size, const unsigned char* in,
             unsigned int in_size, void*) {
  // Each ALPN entry is a length byte then that many bytes, so the step is 1 plus the length; for a
  // list holding 8 then http/1.1 then 2 then h2, the second entry starts at 9 and matches.
  for (unsigned int at = 0; at < in_size; at += 1u + in[at]) {
    if (in[at] == 2 && at + 3 <= in_size && std::memcmp(in + at + 1, "h2", 2) == 0) {
      *out = in + at + 1;
      *out_size = 2;
      return SSL_TLSEXT_ERR_OK;
    }
  }
  // A fatal alert ends the handshake when the client offered no h2.
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// What the connection's callbacks and the test share.
struct Record {
  // Read by the server thread's loops and by Blanks; set by the destructor.
  std::atomic<bool> stopping{false};
  // Guards requests and last_path, which the server thread writes and the test reads.
  std::mutex mutex;
  std::size_t requests = 0;
  std::string last_path;
};

}  // namespace

struct EndlessHttp2Service::State {
  Certificate certificate;
  // Members start in declaration order, so certificate exists before its PEM is taken.
  std::string pem = certificate.Pem();
  SSL_CTX* context = nullptr;
  int listener = -1;
  int port = 0;
  Record record;
  std::thread thread;

  // The service's destructor joins the thread before this runs, so no connection still uses the
  // context.
  ~State() {
    if (listener >= 0) close(listener);
    SSL_CTX_free(context);
  }

  void Run();
  void Serve(int fd);
};

namespace {

struct Connection {
  Record* record;
  SSL* ssl;
};

ssize_t Send(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
  auto* connection = static_cast<Connection*>(user);
  int written = SSL_write(connection->ssl, data, static_cast<int>(length));
  // A short write is reported as written; nghttp2 sends the rest later.
  return written > 0 ? written : NGHTTP2_ERR_CALLBACK_FAILURE;
}

ssize_t Blanks(nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t*,
               nghttp2_data_source*, void* user) {
  auto* connection = static_cast<Connection*>(user);
  // Once stopping, nghttp2 resets the stream instead of asking for more data.
  if (connection->record->stopping) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  // Every call fills the whole buffer and the end-of-data flag is never set, so the body has no
  // end.
  std::memset(buffer, ' ', length);
  return static_cast<ssize_t>(length);
}

int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_size,
             const uint8_t* value, size_t value_size, uint8_t, void* user) {
  // Only :path from HEADERS frames is kept; each request overwrites the last one's.
  if (frame->hd.type != NGHTTP2_HEADERS ||
      std::string_view(reinterpret_cast<const char*>(name), name_size) != ":path") {
    return 0;
  }
  auto* connection = static_cast<Connection*>(user);
  std::lock_guard lock(connection->record->mutex);
  connection->record->last_path.assign(reinterpret_cast<const char*>(value), value_size);
  return 0;
}

// Answers a request once it is complete.
int OnFrame(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  // A request is complete when a HEADERS or DATA frame carries END_STREAM.
  if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
    return 0;
  }
  auto* connection = static_cast<Connection*>(user);
  {
    std::lock_guard lock(connection->record->mutex);
    ++connection->record->requests;
  }
  auto pair = [](const char* name, const char* value) {
    return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value)), std::strlen(name),
                      std::strlen(value), NGHTTP2_NV_FLAG_NONE};
  };
  nghttp2_nv headers[] = {pair(":status", "200"), pair("content-type", "application/json")};
  nghttp2_data_provider body{};
  body.read_callback = &Blanks;
  return nghttp2_submit_response(session, frame->hd.stream_id, headers, 2, &body) == 0
             ? 0
             : NGHTTP2_ERR_CALLBACK_FAILURE;
}

}  // namespace

void EndlessHttp2Service::State::Run() {
  // A client that goes mid-write must not end the test process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  while (!record.stopping) {
    pollfd waiting{listener, POLLIN, 0};
    // A timeout just loops, so the stop flag is checked at least every kPollMs.
    if (poll(&waiting, 1, kPollMs) <= 0) continue;
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int on = 1;
    // Small frames go out at once instead of waiting to be merged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A client that stops reading cannot hold the server for long.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // The next connection is accepted only after this one is served.
    Serve(fd);
    close(fd);
  }
}

void EndlessHttp2Service::State::Serve(int fd) {
  SSL* ssl = SSL_new(context);
  if (ssl == nullptr) return;
  SSL_set_fd(ssl, fd);
  nghttp2_session* session = nullptr;
  nghttp2_session_callbacks* callbacks = nullptr;
  Connection connection{&record, ssl};
  // The HTTP/2 session starts only after a completed TLS handshake.
  if (SSL_accept(ssl) == 1 && nghttp2_session_callbacks_new(&callbacks) == 0) {
    nghttp2_session_callbacks_set_send_callback(callbacks, &Send);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &OnFrame);
    if (nghttp2_session_server_new(&session, callbacks, &connection) == 0 &&
        nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0) == 0) {
      char buffer[16384];
      // Sends what flow control allows, then reads (window updates, new requests) and repeats.
      while (!record.stopping && nghttp2_session_send(session) == 0 &&
             (nghttp2_session_want_read(session) || nghttp2_session_want_write(session))) {
        // Bytes already decrypted inside SSL do not show on the socket, so poll is skipped while
        // any are pending.
        if (SSL_pending(ssl) == 0) {
          pollfd readable{fd, POLLIN, 0};
          int ready = poll(&readable, 1, kPollMs);
          if (ready < 0) break;
          // With nothing to read, the loop goes back to sending more body as flow control allows.
          if (ready == 0) continue;
        }
        int got = SSL_read(ssl, buffer, sizeof buffer);
        // A closed or failed TLS read, or input nghttp2 rejects, ends this connection.
        if (got <= 0 || nghttp2_session_mem_recv(session, reinterpret_cast<uint8_t*>(buffer),
                                                 static_cast<std::size_t>(got)) < 0) {
          break;
        }
      }
    }
  }
  // Cleanup runs on every path out of Serve, failed setup included.
  nghttp2_session_del(session);
  nghttp2_session_callbacks_del(callbacks);
  SSL_free(ssl);
}

EndlessHttp2Service::EndlessHttp2Service() : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.context = SSL_CTX_new(TLS_server_method());
  if (state.context == nullptr ||
      SSL_CTX_use_certificate(state.context, state.certificate.cert) != 1 ||
      SSL_CTX_use_PrivateKey(state.context, state.certificate.key) != 1 ||
      SSL_CTX_set_min_proto_version(state.context, TLS1_2_VERSION) != 1) {
    throw std::runtime_error("the HTTP/2 fake could not set up TLS");
  }
  SSL_CTX_set_alpn_select_cb(state.context, &SelectH2, nullptr);

  state.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero, so the kernel picks a free one, read back by getsockname.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (state.listener < 0 ||
      bind(state.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(state.listener, 8) != 0 ||
      getsockname(state.listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("the HTTP/2 fake could not bind 127.0.0.1");
  }
  state.port = ntohs(address.sin_port);
  // The thread holds a reference to State, which lives on the heap in state_ until after the join.
  state.thread = std::thread([&state] { state.Run(); });
}

EndlessHttp2Service::~EndlessHttp2Service() {
  state_->record.stopping = true;
  // The destructor body joins before state_ is freed, so Run never touches a destroyed State.
  if (state_->thread.joinable()) state_->thread.join();
}

std::string EndlessHttp2Service::BaseAddress() const {
  // The address ends in a slash.
  return "https://127.0.0.1:" + std::to_string(state_->port) + "/";
}

const std::string& EndlessHttp2Service::CertificatePem() const { return state_->pem; }

std::size_t EndlessHttp2Service::RequestCount() const {
  // Taken under the mutex, since the server thread updates the count.
  std::lock_guard lock(state_->record.mutex);
  return state_->record.requests;
}

std::string EndlessHttp2Service::LastPath() const {
  std::lock_guard lock(state_->record.mutex);
  return state_->record.last_path;
}

}  // namespace Quellmark::Testing

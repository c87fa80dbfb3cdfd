#include "fake_services.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "certificate.h"
#include "counting_queue.h"

namespace Quellmark::Testing {

namespace {

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The server socket of a request: cpp-httplib does not show it, so it is found by its ports.
int SocketOf(const httplib::Request& request) {
  int limit = static_cast<int>(sysconf(_SC_OPEN_MAX));
  if (limit <= 0 || limit > 65536) limit = 65536;
  for (int fd = 0; fd < limit; ++fd) {
    sockaddr_in local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    if (local.sin_family != AF_INET || ntohs(local.sin_port) != request.local_port) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    if (ntohs(peer.sin_port) == request.remote_port) return fd;
  }
  return -1;
}

// False once the peer is gone.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Lets the written bytes leave (unless the peer is gone) and closes the socket under
// cpp-httplib's feet: the descriptor then names /dev/null, so cpp-httplib's own reply and close
// go nowhere.
void HangUp(int fd, bool reset, bool peer_gone = false) {
  for (int i = 0; i < 400 && !peer_gone; ++i) {
    int pending = 0;
    if (ioctl(fd, SIOCOUTQ, &pending) != 0 || pending == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (reset) {
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return;
  dup2(null_fd, fd);
  close(null_fd);
}

// Writes raw bytes, then hangs up.
void AnswerRaw(const httplib::Request& request, std::string_view bytes, bool reset) {
  int fd = SocketOf(request);
  if (fd < 0) return;
  WriteAll(fd, bytes);
  HangUp(fd, reset);
}

// The bytes of a streamed body: blanks, or a pattern's head, units and tail. The units come from
// a block of whole units, so that a long run of them is copied at once.
class StreamedBytes {
 public:
  static constexpr std::size_t kPiece = 64 << 10;

  // A pattern needs a unit and a size that holds its head and tail.
  StreamedBytes(std::optional<FakeReply::BodyPattern> pattern, std::uint64_t size)
      : pattern_(std::move(pattern)), size_(size) {
    if (pattern_) {
      while (block_.size() < kPiece) block_ += pattern_->unit;
    }
  }

  // The `n` bytes from `offset` on; n is at most kPiece and ends within the body.
  const char* At(std::uint64_t offset, std::size_t n) {
    static const std::string blanks(kPiece, ' ');
    if (!pattern_) return blanks.data();
    const auto& [head, unit, tail] = *pattern_;
    const std::uint64_t units_end = size_ - tail.size();
    piece_.clear();
    for (std::uint64_t at = offset; piece_.size() < n; at = offset + piece_.size()) {
      std::string_view from;
      if (at < head.size()) {
        from = std::string_view(head).substr(at);
      } else if (at < units_end) {
        from = std::string_view(block_).substr((at - head.size()) % unit.size(), units_end - at);
      } else {
        from = std::string_view(tail).substr(at - units_end);
      }
      piece_.append(from.substr(0, n - piece_.size()));
    }
    return piece_.data();
  }

 private:
  std::optional<FakeReply::BodyPattern> pattern_;
  std::uint64_t size_;
  std::string block_;
  std::string piece_;
};

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameText(key, name)) return value;
  }
  return std::nullopt;
}

struct FakeServices::State {
  Transport transport;
  std::size_t workers;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = -1;
  std::atomic<std::size_t> connections{0};

  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  bool released = false;
  std::map<std::string, FakeReply> replies;
  std::vector<RecordedRequest> requests;

  std::atomic<bool> stopping_streams{false};

  void Handle(const httplib::Request& request, httplib::Response& response);
  void Stream(const httplib::Request& request, const FakeReply& reply, httplib::Response& response);
};

void FakeServices::State::Handle(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest record;
  record.method = request.method;
  std::string_view target = request.target;
  std::size_t question = target.find('?');
  record.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) record.query = std::string(target.substr(question + 1));
  for (const auto& [key, value] : request.headers) {
    // cpp-httplib adds the peer's and its own address as pseudo headers.
    if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
        key == "LOCAL_PORT") {
      continue;
    }
    record.headers.emplace_back(key, value);
  }
  record.body = request.body;

  FakeReply reply(404, "", "");
  {
    std::unique_lock lock(mutex);
    // A reply set for "path?query" wins over the one for the path alone.
    if (auto exact = replies.find(record.path + "?" + record.query); exact != replies.end()) {
      reply = exact->second;
    } else if (auto found = replies.find(record.path); found != replies.end()) {
      reply = found->second;
    }
    requests.push_back(std::move(record));
    if (reply.delay.count() > 0) stopped.wait_for(lock, reply.delay, [this] { return stopping; });
    if (reply.held) stopped.wait(lock, [this] { return stopping || released; });
  }

  if (reply.not_http) {
    AnswerRaw(request, "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\nProtocol mismatch.\r\n", false);
    return;
  }
  if (reply.reset_mid_body) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " OK\r\n";
    if (!reply.content_type.empty()) head += "Content-Type: " + reply.content_type + "\r\n";
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
    AnswerRaw(request, head + reply.body.substr(0, reply.body.size() / 2), true);
    return;
  }
  response.status = reply.status;
  for (const auto& [key, value] : reply.headers) response.set_header(key, value);
  if (reply.stream) {
    Stream(request, reply, response);
  } else if (reply.content_type.empty()) {
    response.body = reply.body;
  } else {
    response.set_content(reply.body, reply.content_type.c_str());
  }
}

void FakeServices::State::Stream(const httplib::Request& request, const FakeReply& reply,
                                 httplib::Response& response) {
  constexpr std::uint64_t kPiece = StreamedBytes::kPiece;
  std::optional<std::uint64_t> size = reply.stream_size;
  auto bytes =
      std::make_shared<StreamedBytes>(size ? reply.pattern : std::nullopt, size.value_or(0));
  // How much to send next; zero at the end.
  auto next = [size](std::uint64_t offset, std::uint64_t wanted) {
    std::uint64_t left = size ? *size - offset : kPiece;
    return static_cast<std::size_t>(std::min({left, wanted, kPiece}));
  };
  // Each ends when the client goes (the write fails) or the fake stops.
  switch (*reply.stream) {
    case FakeReply::Framing::Length:
      response.set_content_provider(
          static_cast<std::size_t>(size.value_or(0)), reply.content_type,
          [this, next, bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::size_t n = next(offset, length);
            return !stopping_streams && sink.write(bytes->At(offset, n), n);
          });
      break;
    case FakeReply::Framing::Chunked:
      response.set_chunked_content_provider(
          reply.content_type, [this, next, bytes](std::size_t offset, httplib::DataSink& sink) {
            std::size_t n = next(offset, kPiece);
            if (n == 0) {
              sink.done();
              return true;
            }
            return !stopping_streams && sink.write(bytes->At(offset, n), n);
          });
      break;
    case FakeReply::Framing::UntilClose: {
      // cpp-httplib would keep the connection open after such a body, which then never ends.
      int fd = SocketOf(request);
      if (fd < 0) return;
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " OK\r\n";
      if (!reply.content_type.empty()) head += "Content-Type: " + reply.content_type + "\r\n";
      bool open = WriteAll(fd, head + "\r\n");
      for (std::uint64_t sent = 0; open && !stopping_streams;) {
        std::size_t n = next(sent, kPiece);
        if (n == 0) break;
        open = WriteAll(fd, std::string_view(bytes->At(sent, n), n));
        sent += n;
      }
      HangUp(fd, false, !open);
      break;
    }
  }
}

FakeServices::FakeServices(Transport transport, std::size_t workers)
    : state_(std::make_unique<State>()) {
  state_->transport = transport;
  state_->workers = workers == 0 ? 1 : workers;
  if (transport == Transport::Https) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    Certificate certificate;
    state_->server = std::make_unique<httplib::SSLServer>(certificate.cert, certificate.key);
#else
    throw std::runtime_error("cpp-httplib was built without TLS");
#endif
  } else {
    state_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *state_->server;
  if (!server.is_valid()) throw std::runtime_error("the fake server could not be set up");
  // Small replies go out at once instead of waiting for the client's acknowledgement (Nagle).
  server.set_tcp_nodelay(true);
  // A client slowed by a loaded machine or a sanitizer may stop reading for a while; the default
  // five seconds would cut a long reply short and fail the test for the wrong reason.
  server.set_write_timeout(60, 0);
  State* state = state_.get();
  server.new_task_queue = [state] {
    return new Quellmark::Testing::CountingQueue(state->connections, state->workers);
  };
  auto handler = [state](const httplib::Request& request, httplib::Response& response) {
    state->Handle(request, response);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);

  state_->port = server.bind_to_any_port("127.0.0.1");
  if (state_->port <= 0) throw std::runtime_error("the fake server could not bind 127.0.0.1");
  state_->thread = std::thread([state] { state->server->listen_after_bind(); });
  // A test may stop the server as soon as it has it: it must be running by then.
  for (int i = 0; !server.is_running(); ++i) {
    if (i == 10000) {
      server.stop();
      state_->thread.join();
      throw std::runtime_error("the fake server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeServices::~FakeServices() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stopping_streams = true;
  state_->stopped.notify_all();
  state_->server->stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int FakeServices::Port() const { return state_->port; }

std::string FakeServices::BaseAddress() const {
  return std::string(state_->transport == Transport::Https ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(state_->port) + "/";
}

std::string FakeServices::ChannelBaseAddress() const { return BaseAddress() + "quellmark/"; }

void FakeServices::SetReply(const std::string& path, FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->replies[path] = std::move(reply);
}

void FakeServices::ReleaseHeld() {
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->stopped.notify_all();
}

std::vector<RecordedRequest> FakeServices::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FakeServices::ConnectionCount() const { return state_->connections.load(); }

void ClearProxyEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy"}) {
    unsetenv(name);
  }
}

}  // namespace Quellmark::Testing

#include "platform/http_connection.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>

#include "platform/curl_library.h"
#include "platform/error.h"
#include "platform/huge_pages.h"
#include "platform/text_decoding.h"

namespace Quellmark::Platform {

namespace {

constexpr char kDisposedText[] =
    "Cannot access a disposed object. Object name: 'Quellmark::Platform::HttpConnection'.";
constexpr char kProtocols[] = "http,https";

// Paid for by the first request only: a run that sends none never initialises libcurl.
void InitialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (CURLcode code = Curl().global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      throw HttpRequestError(std::string("The HTTP library could not be initialised: ") +
                             Curl().easy_strerror(code));
    }
  });
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { Curl().slist_free_all(list); }
  void Add(const std::string& line) {
    curl_slist* grown = Curl().slist_append(list, line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    list = grown;
  }
};

struct Sink {
  std::string* body;
  CURL* easy;
  std::size_t limit;
  bool sized = false;
  bool too_large = false;
  bool out_of_memory = false;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* sink = static_cast<Sink*>(user);
  std::size_t bytes = size * count;
  if (bytes > sink->limit - sink->body->size()) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  try {
    if (!sink->sized) {
      // A declared length sizes the body once instead of doubling it (and copying it) as it
      // arrives; libcurl has refused a length above the bound before any of the body came.
      sink->sized = true;
      curl_off_t length = -1;
      if (Curl().easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
              CURLE_OK &&
          length > 0 && static_cast<std::uint64_t>(length) <= sink->limit) {
        sink->body->reserve(static_cast<std::size_t>(length));
        AdviseHugePages(sink->body->data(), sink->body->capacity());
      }
    }
    sink->body->append(data, bytes);
  } catch (...) {
    sink->out_of_memory = true;
    return 0;
  }
  return bytes;
}

bool IsTokenCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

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
  std::string text =
      "The reply body is larger than the limit of " + std::to_string(limit) + " bytes";
  if (limit % (1 << 20) == 0) text += " (" + std::to_string(limit >> 20) + " MiB)";
  return text + ".";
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
    detail::NormaliseWithCurl(address.ToString());
  } catch (const UriFormatError& refusal) {
    return refusal.what();
  }
  return "The address cannot be requested.";
}

enum class BodyKind { None, Json, Empty };

// Connections, DNS answers and TLS sessions shared by every connection object of a thread, so
// that a run's account and channel requests to one host go over one connection. libcurl's shared
// connection cache is not safe across threads even with locks, hence one share per thread; the
// locks guard an object that is handed to another thread. The share lives while a handle uses
// it: the last release closes the connections, as a handle of its own would.
class Share {
 public:
  static std::shared_ptr<Share> ForThisThread() {
    thread_local std::weak_ptr<Share> current;
    if (std::shared_ptr<Share> share = current.lock()) return share;
    auto share = std::shared_ptr<Share>(new Share());
    current = share;
    return share;
  }

  ~Share() { Curl().share_cleanup(share_); }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  CURLSH* Handle() const noexcept { return share_; }

 private:
  Share() : share_(Curl().share_init()) {
    if (share_ == nullptr) throw HttpRequestError("The HTTP library could not make a share.");
    try {
      Set(CURLSHOPT_LOCKFUNC, &LockData);
      Set(CURLSHOPT_UNLOCKFUNC, &UnlockData);
      Set(CURLSHOPT_USERDATA, static_cast<void*>(this));
      for (curl_lock_data data :
           {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
        Set(CURLSHOPT_SHARE, data);
      }
    } catch (...) {
      Curl().share_cleanup(share_);
      throw;
    }
  }

  template <typename T>
  void Set(CURLSHoption option, T value) {
    if (CURLSHcode code = Curl().share_setopt(share_, option, value); code != CURLSHE_OK) {
      throw HttpRequestError("A connection share option was refused (code " +
                             std::to_string(static_cast<int>(code)) + ").");
    }
  }

  static void LockData(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
    static_cast<Share*>(user)->locks_[Slot(data)].lock();
  }
  static void UnlockData(CURL*, curl_lock_data data, void* user) noexcept {
    static_cast<Share*>(user)->locks_[Slot(data)].unlock();
  }
  static std::size_t Slot(curl_lock_data data) noexcept {
    auto slot = static_cast<std::size_t>(data);
    return slot < kSlots ? slot : 0;
  }

  static constexpr std::size_t kSlots = CURL_LOCK_DATA_LAST;
  CURLSH* share_;
  std::array<std::mutex, kSlots> locks_;
};

}  // namespace

std::string HttpResponse::ReadAsString() {
  std::optional<std::string_view> type;
  if (ContentType) type = *ContentType;
  return DecodeText(std::move(Body), type);
}

bool HttpResponse::DecodesUtf8Unchanged() const {
  std::optional<std::string_view> type;
  if (ContentType) type = *ContentType;
  return Platform::DecodesUtf8Unchanged(type);
}

struct HttpConnection::Impl {
  std::optional<Uri> base;
  std::chrono::milliseconds timeout = kDefaultTimeout;
  std::size_t max_body = kMaxResponseBody;
  std::vector<std::pair<std::string, std::string>> headers;
  bool started = false;
  bool disposed = false;
  // Made by the first request, together with the thread's share that it joins.
  CURL* easy = nullptr;
  std::shared_ptr<Share> share;

  ~Impl() { Release(); }

  void Release() noexcept {
    // The handle leaves the share before the share can go.
    if (easy != nullptr) Curl().easy_cleanup(easy);
    easy = nullptr;
    share.reset();
  }

  void CheckChangeable() const {
    if (disposed) throw ObjectDisposedError(kDisposedText);
    if (started) {
      throw InvalidOperationError(
          "This instance has already started one or more requests. Properties can only be "
          "modified before sending the first request.");
    }
  }

  template <typename T>
  void Set(CURLoption option, T value) {
    if (CURLcode code = Curl().easy_setopt(easy, option, value); code != CURLE_OK) {
      throw HttpRequestError(std::string("A request option was refused: ") +
                             Curl().easy_strerror(code));
    }
  }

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
  if (disposed) throw ObjectDisposedError(kDisposedText);
  started = true;
  Uri address = Target(target);
  // libcurl would guess a scheme and a host for an address it does not read: "mailto:ops@h"
  // goes to h on port 80.
  if (!address.IsReadByLibcurl()) {
    throw HttpRequestError(FailureText(method, address, Unfit(address)));
  }
  InitialiseCurl();
  if (easy == nullptr) {
    share = Share::ForThisThread();
    easy = Curl().easy_init();
    if (easy == nullptr) throw HttpRequestError("The HTTP library could not make a handle.");
  }
  // A reused handle keeps the previous request's method and body; the reset keeps its
  // connection but leaves the share, so the share is attached again below.
  Curl().easy_reset(easy);

  char error_text[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  Sink sink{&response.Body, easy, max_body};
  HeaderList list;
  for (const auto& [name, value] : headers) {
    // "Name:" with nothing after it would remove the header; "Name;" sends it empty.
    list.Add(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl asks large bodies for "100-continue"; a server that ignores it stalls the request.
  list.Add("Expect:");

  Set(CURLOPT_ERRORBUFFER, error_text);
  Set(CURLOPT_SHARE, share->Handle());
  Set(CURLOPT_URL, address.ToRequestString().c_str());
  Set(CURLOPT_PROTOCOLS_STR, kProtocols);
  Set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  Set(CURLOPT_FOLLOWLOCATION, 0L);
  Set(CURLOPT_NOSIGNAL, 1L);
  Set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  // Refuses a declared length above the bound before the body; WriteBody bounds the rest.
  Set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  Set(CURLOPT_WRITEFUNCTION, &WriteBody);
  Set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  switch (kind) {
    case BodyKind::None:
      if (std::string_view(method) == "GET") {
        Set(CURLOPT_HTTPGET, 1L);
      } else {
        Set(CURLOPT_CUSTOMREQUEST, method);
      }
      break;
    case BodyKind::Json:
      list.Add("Content-Type: application/json; charset=utf-8");
      Set(CURLOPT_POST, 1L);
      Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      Set(CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
      break;
    case BodyKind::Empty:
      // No content type either: libcurl would add a form type of its own.
      list.Add("Content-Type:");
      Set(CURLOPT_POST, 1L);
      Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      Set(CURLOPT_POSTFIELDS, "");
      break;
  }
  Set(CURLOPT_HTTPHEADER, list.list);

  CURLcode code = Curl().easy_perform(easy);
  if (code == CURLE_OK) {
    long status = 0;
    char* type = nullptr;
    if (Curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        Curl().easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK) {
      throw HttpRequestError("The reply could not be read.");
    }
    response.StatusCode = status;
    if (type != nullptr) response.ContentType = type;
    return response;
  }

  // Nothing of a failed transfer is kept.
  response.Body.clear();
  response.Body.shrink_to_fit();
  if (sink.out_of_memory) throw std::bad_alloc();
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    throw HttpRequestError(FailureText(method, address, TooLargeText(max_body)));
  }
  std::string detail = Curl().easy_strerror(code);
  std::string extra = error_text;
  while (!extra.empty() && (extra.back() == '\n' || extra.back() == ' ')) extra.pop_back();
  if (!extra.empty() && extra != detail) detail += " (" + extra + ")";
  // libcurl's texts name hosts and ports, not queries or header values; this keeps it so.
  std::string full = address.ToString();
  if (std::size_t query = full.find('?'); query != std::string::npos) {
    std::string query_text = full.substr(query + 1);
    Redact(detail, query_text.substr(0, query_text.find('#')));
  }
  for (const auto& header : headers) Redact(detail, header.second);
  std::string message = FailureText(method, address, detail);
  if (code != CURLE_OPERATION_TIMEDOUT) throw HttpRequestError(message);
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

std::chrono::milliseconds HttpConnection::Timeout() const noexcept { return impl_->timeout; }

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

void HttpConnection::AddDefaultHeader(std::string_view name, std::string_view value) {
  if (name.empty()) throw ArgumentError("The header name must not be empty. (Parameter 'name')");
  for (char c : name) {
    if (!IsTokenCharacter(c)) throw ArgumentError("The header name format is invalid.");
  }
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

HttpResponse HttpConnection::PostJson(std::string_view target, std::string_view json) {
  return impl_->Send("POST", target, BodyKind::Json, json);
}

HttpResponse HttpConnection::PostEmpty(std::string_view target) {
  return impl_->Send("POST", target, BodyKind::Empty, {});
}

HttpResponse HttpConnection::Delete(std::string_view target) {
  return impl_->Send("DELETE", target, BodyKind::None, {});
}

void HttpConnection::Dispose() noexcept {
  impl_->Release();
  impl_->disposed = true;
}

}  // namespace Quellmark::Platform

#include "platform/curl.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "platform/error.h"
#include "platform/huge_pages.h"

namespace Quellmark::Platform {

namespace {

// ---- The library, loaded at the first use ----

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

constexpr char kLibraryName[] = "libcurl.so.4";

// Runs a step once per process; a step that raises runs again at the next call. Not
// std::call_once: its throw would cross glibc's pthread_once, and with libstdc++ and libgcc
// linked in statically (as the program is) that unwinding aborts the process.
class OnceUnlessRaised {
 public:
  template <typename Step>
  void Run(Step step) {
    if (done_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    if (done_.load(std::memory_order_relaxed)) return;
    step();
    done_.store(true, std::memory_order_release);
  }

 private:
  std::atomic<bool> done_{false};
  std::mutex mutex_;
};

[[noreturn]] void RefuseLibrary(const std::string& what) {
  const char* reason = dlerror();
  throw HttpRequestError("The HTTP library " + std::string(kLibraryName) + " " + what +
                         (reason != nullptr ? std::string(": ") + reason : std::string(".")));
}

// When libcurl's TLS library is OpenSSL, OpenSSL frees all of its state in an exit handler:
// half a million instructions at the end of every command that made a request, for memory that
// the process gives back anyway. Asked so before libcurl initialises it, OpenSSL registers none.
void SkipTlsCleanupAtExit(void* library) {
  constexpr std::uint64_t kNoAtExit = 0x00080000;  // OPENSSL_INIT_NO_ATEXIT
  using Init = int (*)(std::uint64_t, const void*);
  if (void* init = dlsym(library, "OPENSSL_init_crypto")) {
    reinterpret_cast<Init>(init)(kNoAtExit, nullptr);
  }
}

template <typename Function>
void Resolve(void* library, Function& out, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) RefuseLibrary(std::string("lacks ") + name);
  out = reinterpret_cast<Function>(symbol);
}

CurlLibrary Load() {
  // Never unloaded: libcurl's global state and its TLS library live until the process ends.
  void* library = dlopen(kLibraryName, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) RefuseLibrary("could not be loaded");
  SkipTlsCleanupAtExit(library);
  CurlLibrary lib{};
  Resolve(library, lib.global_init, "curl_global_init");
  Resolve(library, lib.easy_init, "curl_easy_init");
  Resolve(library, lib.easy_cleanup, "curl_easy_cleanup");
  Resolve(library, lib.easy_reset, "curl_easy_reset");
  Resolve(library, lib.easy_setopt, "curl_easy_setopt");
  Resolve(library, lib.easy_perform, "curl_easy_perform");
  Resolve(library, lib.easy_getinfo, "curl_easy_getinfo");
  Resolve(library, lib.easy_strerror, "curl_easy_strerror");
  Resolve(library, lib.slist_append, "curl_slist_append");
  Resolve(library, lib.slist_free_all, "curl_slist_free_all");
  Resolve(library, lib.share_init, "curl_share_init");
  Resolve(library, lib.share_setopt, "curl_share_setopt");
  Resolve(library, lib.share_cleanup, "curl_share_cleanup");
  Resolve(library, lib.url, "curl_url");
  Resolve(library, lib.url_cleanup, "curl_url_cleanup");
  Resolve(library, lib.url_set, "curl_url_set");
  Resolve(library, lib.url_get, "curl_url_get");
  Resolve(library, lib.url_strerror, "curl_url_strerror");
  Resolve(library, lib.free, "curl_free");
  return lib;
}

const CurlLibrary& Curl() {
  static CurlLibrary lib{};
  static OnceUnlessRaised once;
  once.Run([] { lib = Load(); });
  return lib;
}

// ---- Codes into failures ----

[[noreturn]] void RefuseUrl(CURLUcode code) {
  throw UriFormatError(std::string("Invalid URI: The format of the URI could not be determined (") +
                       Curl().url_strerror(code) + ").");
}

[[noreturn]] void RefuseUrlText(CURLUcode code) {
  throw UriFormatError(std::string("Invalid URI: ") + Curl().url_strerror(code) + ".");
}

[[noreturn]] void RefuseInitialisation(CURLcode code) {
  throw HttpRequestError(std::string("The HTTP library could not be initialised: ") +
                         Curl().easy_strerror(code));
}

[[noreturn]] void RefuseOption(CURLcode code) {
  throw HttpRequestError(std::string("A request option was refused: ") +
                         Curl().easy_strerror(code));
}

[[noreturn]] void RefuseShareOption(CURLSHcode code) {
  throw HttpRequestError("A connection share option was refused (code " +
                         std::to_string(static_cast<int>(code)) + ").");
}

// The description of a failed transfer: libcurl's text of the code, and its error buffer where
// that says more.
std::string TransferDetail(CURLcode code, const char* error_text) {
  std::string detail = Curl().easy_strerror(code);
  std::string extra = error_text;
  while (!extra.empty() && (extra.back() == '\n' || extra.back() == ' ')) extra.pop_back();
  if (!extra.empty() && extra != detail) detail += " (" + extra + ")";
  return detail;
}

// ---- Holders ----

// Paid for by the first request only: a run that sends none never initialises libcurl.
void InitialiseCurl() {
  static OnceUnlessRaised once;
  once.Run([] {
    if (CURLcode code = Curl().global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      RefuseInitialisation(code);
    }
  });
}

class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { Curl().slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  void Add(const std::string& line) {
    curl_slist* grown = Curl().slist_append(list_, line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    list_ = grown;
  }
  curl_slist* Get() const noexcept { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// A libcurl string, freed by libcurl.
struct CurlText {
  char* text = nullptr;
  CurlText() = default;
  ~CurlText() {
    if (text != nullptr) Curl().free(text);
  }
  CurlText(const CurlText&) = delete;
  CurlText& operator=(const CurlText&) = delete;
};

CURLUPart PartOf(CurlUrlPart part) {
  switch (part) {
    case CurlUrlPart::User:
      return CURLUPART_USER;
    case CurlUrlPart::Password:
      return CURLUPART_PASSWORD;
    case CurlUrlPart::Options:
      return CURLUPART_OPTIONS;
    case CurlUrlPart::Query:
      return CURLUPART_QUERY;
    case CurlUrlPart::Fragment:
      break;
  }
  return CURLUPART_FRAGMENT;
}

// Other schemes than libcurl's own are accepted as addresses; a request to one fails later.
constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME;
constexpr char kProtocols[] = "http,https";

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

}  // namespace

// One per thread: libcurl's shared connection cache is not safe across threads even with locks.
// The locks guard an object that is handed to another thread. The share lives while a handle
// uses it: the last release closes the connections, as a handle of its own would.
class CurlShare {
 public:
  static std::shared_ptr<CurlShare> ForThisThread() {
    thread_local std::weak_ptr<CurlShare> current;
    if (std::shared_ptr<CurlShare> share = current.lock()) return share;
    auto share = std::shared_ptr<CurlShare>(new CurlShare());
    current = share;
    return share;
  }

  ~CurlShare() { Curl().share_cleanup(share_); }
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  CURLSH* Handle() const noexcept { return share_; }

 private:
  CurlShare() : share_(Curl().share_init()) {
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
      RefuseShareOption(code);
    }
  }

  static void LockData(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
    static_cast<CurlShare*>(user)->locks_[Slot(data)].lock();
  }
  static void UnlockData(CURL*, curl_lock_data data, void* user) noexcept {
    static_cast<CurlShare*>(user)->locks_[Slot(data)].unlock();
  }
  static std::size_t Slot(curl_lock_data data) noexcept {
    auto slot = static_cast<std::size_t>(data);
    return slot < kSlots ? slot : 0;
  }

  static constexpr std::size_t kSlots = CURL_LOCK_DATA_LAST;
  CURLSH* share_;
  std::array<std::mutex, kSlots> locks_;
};

// ---- URL handle ----

CurlUrl::CurlUrl(std::string_view absolute) : url_(Curl().url()) {
  if (url_ == nullptr) throw std::bad_alloc();
  if (CURLUcode code = Curl().url_set(static_cast<CURLU*>(url_), CURLUPART_URL,
                                      std::string(absolute).c_str(), kParseFlags);
      code != CURLUE_OK) {
    Curl().url_cleanup(static_cast<CURLU*>(url_));
    RefuseUrl(code);
  }
}

CurlUrl::~CurlUrl() { Curl().url_cleanup(static_cast<CURLU*>(url_)); }

void CurlUrl::Clear(CurlUrlPart part) {
  if (CURLUcode code = Curl().url_set(static_cast<CURLU*>(url_), PartOf(part), nullptr, 0);
      code != CURLUE_OK) {
    RefuseUrl(code);
  }
}

std::string CurlUrl::Text() const {
  CurlText out;
  if (CURLUcode code = Curl().url_get(static_cast<CURLU*>(url_), CURLUPART_URL, &out.text, 0);
      code != CURLUE_OK) {
    RefuseUrlText(code);
  }
  return out.text;
}

void RefuseMalformedUrl() { RefuseUrl(CURLUE_MALFORMED_INPUT); }

// ---- Easy handle ----

CurlEasy::CurlEasy() {
  InitialiseCurl();
  share_ = CurlShare::ForThisThread();
  easy_ = Curl().easy_init();
  if (easy_ == nullptr) throw HttpRequestError("The HTTP library could not make a handle.");
}

// The handle leaves the share before the share can go.
CurlEasy::~CurlEasy() { Curl().easy_cleanup(static_cast<CURL*>(easy_)); }

CurlOutcome CurlEasy::Perform(const CurlRequest& request, std::string& body) {
  CURL* easy = static_cast<CURL*>(easy_);
  auto set = [easy](CURLoption option, auto value) {
    if (CURLcode code = Curl().easy_setopt(easy, option, value); code != CURLE_OK) {
      RefuseOption(code);
    }
  };
  // A reused handle keeps the previous request's method and body; the reset keeps its
  // connection but leaves the share, so the share is attached again below.
  Curl().easy_reset(easy);

  char error_text[CURL_ERROR_SIZE] = {};
  Sink sink{&body, easy, request.max_body};
  HeaderList list;
  for (const std::string& line : request.header_lines) list.Add(line);

  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_SHARE, share_->Handle());
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, kProtocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Refuses a declared length above the bound before the body; WriteBody bounds the rest.
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  set(CURLOPT_WRITEFUNCTION, &WriteBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  if (request.post_body) {
    std::string_view sent = *request.post_body;
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
    set(CURLOPT_POSTFIELDS, sent.empty() ? "" : sent.data());
  } else if (std::string_view(request.method) == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method);
  }
  set(CURLOPT_HTTPHEADER, list.Get());

  CurlOutcome outcome;
  CURLcode code = Curl().easy_perform(easy);
  if (code == CURLE_OK) {
    char* type = nullptr;
    if (Curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &outcome.status) != CURLE_OK ||
        Curl().easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK) {
      throw HttpRequestError("The reply could not be read.");
    }
    if (type != nullptr) outcome.content_type = type;
    return outcome;
  }

  // Nothing of a failed transfer is kept.
  body.clear();
  body.shrink_to_fit();
  if (sink.out_of_memory) throw std::bad_alloc();
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    outcome.ending = CurlOutcome::Ending::TooLarge;
    return outcome;
  }
  outcome.ending = code == CURLE_OPERATION_TIMEDOUT ? CurlOutcome::Ending::TimedOut
                                                    : CurlOutcome::Ending::Failed;
  outcome.detail = TransferDetail(code, error_text);
  return outcome;
}

}  // namespace Quellmark::Platform

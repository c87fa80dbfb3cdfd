#include "platform/curl_library.h"

#include <dlfcn.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/error.h"

namespace Quellmark::Platform {

namespace {

constexpr char kLibraryName[] = "libcurl.so.4";

[[noreturn]] void Refuse(const std::string& what) {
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
  if (symbol == nullptr) Refuse(std::string("lacks ") + name);
  out = reinterpret_cast<Function>(symbol);
}

CurlLibrary Load() {
  // Never unloaded: libcurl's global state and its TLS library live until the process ends.
  void* library = dlopen(kLibraryName, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) Refuse("could not be loaded");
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

}  // namespace

const CurlLibrary& Curl() {
  static std::mutex mutex;
  static CurlLibrary lib{};
  static bool loaded = false;
  std::lock_guard lock(mutex);
  if (!loaded) {
    lib = Load();
    loaded = true;
  }
  return lib;
}

}  // namespace Quellmark::Platform

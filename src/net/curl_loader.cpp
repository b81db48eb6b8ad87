// The few libcurl functions the program calls, taken from libcurl when first called. Linked in,
// libcurl and the fourteen libraries it pulls in would load and initialise before main on every
// start, a dozen milliseconds ahead of the window; most starts make their first request later,
// off the main thread. Without libcurl every call fails as it would for a missing feature.

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  curl_version_info_data* (*version_info)(CURLversion);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  void (*free)(void*);
};

template <typename F>
bool take(void* lib, const char* name, F& into) {
  into = reinterpret_cast<F>(dlsym(lib, name));
  return into != nullptr;
}

// Null when libcurl cannot be opened or lacks one of the functions.
const CurlApi* api() {
  static CurlApi loaded{};
  static const CurlApi* ready = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      std::fprintf(stderr, "libcurl introuvable : %s\n", dlerror());
      return;
    }
    CurlApi& a = loaded;
    bool ok = take(lib, "curl_global_init", a.global_init) && take(lib, "curl_easy_init", a.easy_init) &&
              take(lib, "curl_easy_setopt", a.easy_setopt) && take(lib, "curl_easy_perform", a.easy_perform) &&
              take(lib, "curl_easy_cleanup", a.easy_cleanup) && take(lib, "curl_easy_getinfo", a.easy_getinfo) &&
              take(lib, "curl_easy_strerror", a.easy_strerror) && take(lib, "curl_slist_append", a.slist_append) &&
              take(lib, "curl_slist_free_all", a.slist_free_all) &&
              take(lib, "curl_version_info", a.version_info) && take(lib, "curl_url", a.url) &&
              take(lib, "curl_url_cleanup", a.url_cleanup) && take(lib, "curl_url_set", a.url_set) &&
              take(lib, "curl_url_get", a.url_get) && take(lib, "curl_free", a.free);
    if (ok) ready = &loaded;
    else std::fprintf(stderr, "libcurl incomplet : %s\n", dlerror());
  });
  return ready;
}

// The one argument after the option: a long, a curl_off_t or a pointer, all passed in the same
// 64-bit integer register on this platform, so it goes on as it came.
static_assert(sizeof(long) == sizeof(void*) && sizeof(curl_off_t) == sizeof(void*));

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const CurlApi* a = api();
  return a ? a->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const CurlApi* a = api();
  return a ? a->easy_init() : nullptr;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const CurlApi* a = api();
  if (!a) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  void* value = va_arg(args, void*);
  va_end(args);
  return a->easy_setopt(handle, option, value);
}

CURLcode curl_easy_perform(CURL* handle) {
  const CurlApi* a = api();
  return a ? a->easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
  if (const CurlApi* a = api()) a->easy_cleanup(handle);
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const CurlApi* a = api();
  if (!a) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* into = va_arg(args, void*);
  va_end(args);
  return a->easy_getinfo(handle, info, into);
}

const char* curl_easy_strerror(CURLcode code) {
  const CurlApi* a = api();
  return a ? a->easy_strerror(code) : "libcurl introuvable";
}

curl_slist* curl_slist_append(curl_slist* list, const char* line) {
  const CurlApi* a = api();
  return a ? a->slist_append(list, line) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const CurlApi* a = api()) a->slist_free_all(list);
}

curl_version_info_data* curl_version_info(CURLversion which) {
  const CurlApi* a = api();
  return a ? a->version_info(which) : nullptr;
}

CURLU* curl_url() {
  const CurlApi* a = api();
  return a ? a->url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  if (const CurlApi* a = api()) a->url_cleanup(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
  const CurlApi* a = api();
  return a ? a->url_set(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
  const CurlApi* a = api();
  return a ? a->url_get(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void* p) {
  if (const CurlApi* a = api()) a->free(p);
}

}  // extern "C"

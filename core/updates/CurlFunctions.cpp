// The libcurl functions the project calls, defined here with libcurl's own prototypes and
// forwarded to libcurl opened on first use (core/storage/LazyLibrary.h), so that the program
// does not load libcurl and its TLS chain at start. A function added to a call site must be
// added here too, or the link fails.
//
// A library that cannot be opened throws LibraryUnavailable out of the first call of an
// operation; the functions that free or clean up accept a null argument without opening it,
// as libcurl does, so that a destructor never throws.

#include <curl/curl.h>

#include <cstdarg>

#include "core/storage/LazyLibrary.h"

// With GCC, curl.h turns these into type-checking macros; here they are the functions.
#undef curl_easy_setopt
#undef curl_easy_getinfo

namespace {

lh::LazyLibrary& libcurl() {
  static lh::LazyLibrary library("libcurl.so.4");
  return library;
}

// The library's own `Function` named `name`, looked up once.
#define LH_CURL(Function) \
  ([] {                   \
    static auto* const real = libcurl().function<decltype(::Function)>(#Function); \
    return real;          \
  }())

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return LH_CURL(curl_global_init)(flags); }

CURL* curl_easy_init(void) { return LH_CURL(curl_easy_init)(); }

void curl_easy_cleanup(CURL* curl) {
  if (curl) LH_CURL(curl_easy_cleanup)(curl);
}

void curl_easy_reset(CURL* curl) { LH_CURL(curl_easy_reset)(curl); }

CURLcode curl_easy_perform(CURL* curl) { return LH_CURL(curl_easy_perform)(curl); }

const char* curl_easy_strerror(CURLcode code) { return LH_CURL(curl_easy_strerror)(code); }

// The one argument is read as libcurl itself reads it, by the range its option number lies in.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  auto* const real = LH_CURL(curl_easy_setopt);
  std::va_list arguments;
  va_start(arguments, option);
  CURLcode code = CURLE_OK;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = real(curl, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = real(curl, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)(void);
    code = real(curl, option, va_arg(arguments, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = real(curl, option, va_arg(arguments, curl_off_t));
  } else {
    code = real(curl, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return code;
}

// Every piece of information is written through the one pointer that follows.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  auto* const real = LH_CURL(curl_easy_getinfo);
  std::va_list arguments;
  va_start(arguments, info);
  void* const target = va_arg(arguments, void*);
  va_end(arguments);
  return real(curl, info, target);
}

void curl_free(void* p) {
  if (p) LH_CURL(curl_free)(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
  return LH_CURL(curl_slist_append)(list, data);
}

void curl_slist_free_all(curl_slist* list) {
  if (list) LH_CURL(curl_slist_free_all)(list);
}

CURLM* curl_multi_init(void) { return LH_CURL(curl_multi_init)(); }

CURLMcode curl_multi_cleanup(CURLM* multi) {
  if (!multi) return CURLM_BAD_HANDLE;
  return LH_CURL(curl_multi_cleanup)(multi);
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
  return LH_CURL(curl_multi_add_handle)(multi, curl);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
  return LH_CURL(curl_multi_remove_handle)(multi, curl);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return LH_CURL(curl_multi_perform)(multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extraDescriptors[], unsigned int extraCount,
                          int timeoutMilliseconds, int* ready) {
  return LH_CURL(curl_multi_poll)(multi, extraDescriptors, extraCount, timeoutMilliseconds,
                                  ready);
}

CURLMcode curl_multi_wakeup(CURLM* multi) { return LH_CURL(curl_multi_wakeup)(multi); }

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  return LH_CURL(curl_multi_info_read)(multi, queued);
}

CURLU* curl_url(void) { return LH_CURL(curl_url)(); }

void curl_url_cleanup(CURLU* url) {
  if (url) LH_CURL(curl_url_cleanup)(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
  return LH_CURL(curl_url_get)(url, part, text, flags);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  return LH_CURL(curl_url_set)(url, part, text, flags);
}

}  // extern "C"

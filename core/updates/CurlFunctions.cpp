// The libcurl functions the project calls, defined here with libcurl's own prototypes and
// forwarded to libcurl opened on first use (core/storage/LazyLibrary.h), so that the program
// does not load libcurl and its TLS chain at start. A function added to a call site must be
// added here too, or the link fails.
//
// A library that cannot be opened throws LibraryUnavailable out of the first call of an
// operation; the functions that free or clean up accept a null argument without opening it,
// as libcurl does, so that a destructor never throws.

#include <curl/curl.h>

#include "core/storage/LazyLibrary.h"

// With GCC, curl.h turns these into type-checking macros; here they name the functions.
#undef curl_easy_setopt
#undef curl_easy_getinfo

namespace {

lh::LazyLibrary& libcurl() {
  static lh::LazyLibrary library("libcurl.so.4");
  return library;
}

#define LH_CURL(Function) LH_LAZY_FUNCTION(libcurl(), Function)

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

// The variadic curl_easy_setopt and curl_easy_getinfo are defined in C (CurlOptions.c), as
// libcurl's own are: they read their one argument after an enum parameter, which C++ does not
// allow. They take a handle only curl_easy_init gives, so the library is open by then; these
// hand them libcurl's own functions, or none.
using SetOption = CURLcode(CURL*, CURLoption, ...);
using GetInformation = CURLcode(CURL*, CURLINFO, ...);

SetOption* lh_curl_easy_setopt_function(void) noexcept {
  try {
    return LH_CURL(curl_easy_setopt);
  } catch (const lh::LibraryUnavailable&) {
    return nullptr;
  }
}

GetInformation* lh_curl_easy_getinfo_function(void) noexcept {
  try {
    return LH_CURL(curl_easy_getinfo);
  } catch (const lh::LibraryUnavailable&) {
    return nullptr;
  }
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

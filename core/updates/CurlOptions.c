/* libcurl's two variadic functions the project calls, forwarded to libcurl opened on first use
 * (see CurlFunctions.cpp, which looks the real ones up). They are C, as libcurl's own are: each
 * reads its one argument after an enum parameter, which C++ leaves undefined.
 *
 * The argument is read as libcurl itself reads it: an option's number tells its type by the
 * range it lies in; every piece of information is written through one pointer. */

#include <curl/curl.h>

#include <stdarg.h>

/* With GCC, curl.h turns these into type-checking macros; here they are the functions. */
#undef curl_easy_setopt
#undef curl_easy_getinfo

typedef CURLcode SetOption(CURL*, CURLoption, ...);
typedef CURLcode GetInformation(CURL*, CURLINFO, ...);

/* libcurl's own functions, or none when it could not be opened (CurlFunctions.cpp). */
SetOption* lh_curl_easy_setopt_function(void);
GetInformation* lh_curl_easy_getinfo_function(void);

typedef void (*AnyFunction)(void);

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  SetOption* const real = lh_curl_easy_setopt_function();
  va_list arguments;
  CURLcode code;
  if (!real) return CURLE_FAILED_INIT;
  va_start(arguments, option);
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = real(curl, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = real(curl, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = real(curl, option, va_arg(arguments, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = real(curl, option, va_arg(arguments, curl_off_t));
  } else {
    code = real(curl, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return code;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  GetInformation* const real = lh_curl_easy_getinfo_function();
  va_list arguments;
  void* target;
  if (!real) return CURLE_FAILED_INIT;
  va_start(arguments, info);
  target = va_arg(arguments, void*);
  va_end(arguments);
  return real(curl, info, target);
}

/*
 * Turns a failed libcurl transfer into an exception that carries its code, a description and a URL
 * error code. The constructor derives the last two through descriptionOf and urlErrorCode, while
 * the caller supplies the loopback flag, for which isLoopbackURL is meant. That check lets libcurl
 * parse the URL and then judges the host text alone, so no name is looked up.
 */
#include "core/storage/NetworkError.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace lh {

// Several libcurl codes share one result, so the mapping can't be reversed; NetworkError keeps the
// original code beside it.
int urlErrorCode(int curlCode) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_ABORTED_BY_CALLBACK:
      return URLErrorCode::cancelled;
    case CURLE_URL_MALFORMAT:
      return URLErrorCode::badURL;
    case CURLE_OPERATION_TIMEDOUT:
      return URLErrorCode::timedOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return URLErrorCode::unsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return URLErrorCode::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return URLErrorCode::cannotConnectToHost;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return URLErrorCode::networkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS:
      return URLErrorCode::httpTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return URLErrorCode::badServerResponse;
    case CURLE_LOGIN_DENIED:
      return URLErrorCode::userAuthenticationRequired;
    case CURLE_FILESIZE_EXCEEDED:
      return URLErrorCode::dataLengthExceedsMaximum;
    case CURLE_SSL_CONNECT_ERROR:
      return URLErrorCode::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return URLErrorCode::serverCertificateUntrusted;
    case CURLE_WRITE_ERROR:
      return URLErrorCode::cannotWriteToFile;
    default:
      return URLErrorCode::unknown;
  }
}

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

bool isLoopbackHost(std::string host) {
  // libcurl gives an IPv6 host in brackets, "[::1]", which inet_pton would reject.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host == "localhost" || host == "localhost.") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Detail made only of white space is trimmed to nothing and so gives way to libcurl's text for the
// code.
std::string descriptionOf(int curlCode, std::string_view detail) {
  // libcurl's error buffer may end in a line break.
  while (!detail.empty() && std::isspace(static_cast<unsigned char>(detail.back()))) {
    detail.remove_suffix(1);
  }
  if (!detail.empty()) return std::string(detail);
  return curl_easy_strerror(static_cast<CURLcode>(curlCode));
}

}  // namespace

bool isLoopbackURL(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return false;
  // libcurl needs a terminated string, which a string_view doesn't promise.
  const std::string text(url);
  // With no flags set libcurl guesses no scheme, so "localhost/x" fails to parse and counts as not
  // loopback.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return false;
  // The host text is allocated by libcurl and must go back through curl_free.
  const std::unique_ptr<char, CurlTextDeleter> owned(host);
  return isLoopbackHost(host);
}

// The lh:: is needed because inside the class the member urlErrorCode() hides the free function of
// that name.
NetworkError::NetworkError(int curlCode, bool peerIsLoopback, std::string_view detail)
    : Error(descriptionOf(curlCode, detail)),
      curlCode_(curlCode),
      urlErrorCode_(lh::urlErrorCode(curlCode)),
      peerIsLoopback_(peerIsLoopback) {}

}  // namespace lh

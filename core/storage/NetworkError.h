#pragma once
// The one error type of every HTTP transfer (libcurl): the libcurl result code, whether the
// peer was on the loopback address (a helper program of this app rather than a remote service),
// and libcurl's own description of what failed.
//
// A client throws it straight from a failed transfer:
//
//   char errorBuffer[CURL_ERROR_SIZE] = "";   // given to CURLOPT_ERRORBUFFER
//   ...
//   if (code != CURLE_OK) throw NetworkError(code, isLoopbackURL(url), errorBuffer);
//
// A transfer stopped through its stop token throws lh::Cancelled instead, as every
// cancellation does. UserFacingError reads `urlErrorCode()` to choose its fixed texts.

#include <string>
#include <string_view>

#include "core/storage/Error.h"

namespace lh {

// The URL-loading error codes the rest of the system reasons about (Foundation's numbering).
namespace URLErrorCode {
inline constexpr int unknown = -1;
inline constexpr int cancelled = -999;
inline constexpr int badURL = -1000;
inline constexpr int timedOut = -1001;
inline constexpr int unsupportedURL = -1002;
inline constexpr int cannotFindHost = -1003;
inline constexpr int cannotConnectToHost = -1004;
inline constexpr int networkConnectionLost = -1005;
inline constexpr int dnsLookupFailed = -1006;
inline constexpr int httpTooManyRedirects = -1007;
inline constexpr int badServerResponse = -1011;
inline constexpr int userAuthenticationRequired = -1013;
inline constexpr int notConnectedToInternet = -1009;
inline constexpr int dataLengthExceedsMaximum = -1103;
inline constexpr int secureConnectionFailed = -1200;
inline constexpr int serverCertificateUntrusted = -1202;
inline constexpr int cannotWriteToFile = -3003;
}  // namespace URLErrorCode

// The URL error code a libcurl result code stands for; URLErrorCode::unknown for codes with
// no counterpart (and for CURLE_OK, which is no failure).
int urlErrorCode(int curlCode);

// Whether the URL's host is a loopback address: "localhost", 127.0.0.0/8 or ::1. A text that
// does not parse as a URL is not loopback.
bool isLoopbackURL(std::string_view url);

class NetworkError : public Error {
 public:
  // `curlCode` is the CURLcode of the failed transfer; `detail` is the text libcurl left in
  // the transfer's error buffer, used as the description when not empty (it names the host and
  // the system's reason), else libcurl's text for the code is.
  NetworkError(int curlCode, bool peerIsLoopback, std::string_view detail = {});

  int curlCode() const { return curlCode_; }
  bool peerIsLoopback() const { return peerIsLoopback_; }
  int urlErrorCode() const { return urlErrorCode_; }

 private:
  int curlCode_;
  int urlErrorCode_;
  bool peerIsLoopback_;
};

}  // namespace lh

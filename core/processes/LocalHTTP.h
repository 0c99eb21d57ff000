#pragma once
// The small HTTP client through which the app talks to its helper servers on the loopback
// interface (health probes, the reference server's catalogue, search and articles) and probes
// whether the network is reachable.
//
// Every request is a plain GET with no extra headers, nothing cached, no cookies, redirects
// not followed, and the caller's time-out: for connecting, and for the longest time without
// data while the answer arrives. Requests to 127.0.0.1, ::1 and localhost never go through a
// proxy; other addresses keep the user's proxy settings. Cancelling the stop token ends a
// request within about a second. Only http and https are spoken. Callable from any thread,
// any number at a time.

#include <curl/curl.h>

#include <cstddef>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/storage/Bytes.h"

namespace lh {

struct HTTPResponse {
  long statusCode = 0;
  std::string url;                             // the address that answered
  std::map<std::string, std::string> headers;  // names in lower case; a repeated one keeps the last
};

namespace LocalHTTP {

// The most bytes of an answer's body that a request takes unless told otherwise: a helper's
// answer is held in memory whole, and one that never ends must not fill it.
inline constexpr std::size_t defaultBodyLimit = 64 * 1024 * 1024;

// True when a GET of `url` answers with an HTTP status from 200 to 299 within `timeout`
// seconds; any error, time-out, cancellation or body longer than defaultBodyLimit gives false.
bool isReachable(const std::string& url, double timeout, std::stop_token stopToken = {});

// The body and response of a GET of `url`. The status is not judged (a 404 returns normally).
// Throws NetworkError for a failed transfer (an answer that is not HTTP is a bad server
// response; a body longer than `bodyLimit` bytes, declared or sent, ends the transfer with
// CURLE_FILESIZE_EXCEEDED as soon as it is seen) and lh::Cancelled when the stop token ends it.
std::pair<Bytes, HTTPResponse> get(const std::string& url, double timeout,
                                   std::stop_token stopToken = {},
                                   std::size_t bodyLimit = defaultBodyLimit);

// The rules every request to a helper follows, set on a libcurl handle: http and https only,
// redirects not followed, no proxy for 127.0.0.1, ::1 and localhost, no signals, the path
// sent as built (dot segments not resolved), and the transfer abandoned after `idleSeconds`
// without data. Also used by the model client's streaming requests, so both kinds of request
// obey one rule.
void applyHelperRequestRules(CURL* handle, long idleSeconds);

// One line of an answer's head as libcurl hands it to a header callback ("Name: value\r\n"):
// the name in lower case and the value, both without surrounding blanks. Nothing for a line
// without a colon (a status line, the blank line that ends the head).
std::optional<std::pair<std::string, std::string>> headerField(std::string_view line);

}  // namespace LocalHTTP
}  // namespace lh

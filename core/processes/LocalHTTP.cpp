/*
 * Fetches from helper servers with one blocking libcurl GET per call, each on a handle of its own.
 * `perform` does the work for both `get` and `isReachable`: libcurl's callbacks fill a `Transfer`
 * on its stack and can abort it, and the outcome is then sorted into a cancellation, a network
 * error or a response. Status codes such as 404 are ordinary responses to `get`, while
 * `isReachable` accepts only 200 to 299.
 */
#include "core/processes/LocalHTTP.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>

#include "core/processes/ProxyRoute.h"
#include "core/storage/Error.h"
#include "core/storage/NetworkError.h"

namespace lh::LocalHTTP {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Global setup must not run twice at once on older libcurl builds, so the first caller does it and
// concurrent callers wait for it.
void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Headers beyond this make no answer of a helper; a server that never ends them is refused.
constexpr std::size_t headerLimit = 1024 * 1024;

struct Transfer {
  Bytes body;
  HTTPResponse response;
  std::stop_token stopToken;
  std::size_t bodyLimit = defaultBodyLimit;
  std::size_t headerBytes = 0;
  bool tooLarge = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  // The body never exceeds the limit, so the subtraction cannot wrap, whereas adding the sizes
  // could. With a limit of 100 and 90 bytes held, a chunk of 10 is taken and one of 11 ends the
  // transfer.
  if (size * count > transfer.bodyLimit - transfer.body.size()) {
    transfer.tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer.body.insert(transfer.body.end(), data, data + size * count);
  return size * count;
}

size_t writeHeader(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  transfer.headerBytes += size * count;
  if (transfer.headerBytes > headerLimit) {
    transfer.tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  const std::string_view line(data, size * count);
  // One transfer can deliver several header blocks, for example a 100 Continue before the final
  // answer; clearing keeps only the last block's fields. The status line itself normally has no
  // colon and adds no field. A repeated name keeps its last value.
  if (line.starts_with("HTTP/")) transfer.response.headers.clear();  // a new response begins
  if (auto field = headerField(line)) transfer.response.headers[field->first] = std::move(field->second);
  return size * count;
}

// libcurl calls this repeatedly during the transfer, also while no data arrives; a non-zero result
// aborts it with CURLE_ABORTED_BY_CALLBACK.
int checkCancelled(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& transfer = *static_cast<Transfer*>(context);
  return transfer.stopToken.stop_requested() ? 1 : 0;
}

// Performs the GET; throws NetworkError or Cancelled when the transfer fails.
Transfer perform(const std::string& url, double timeout, std::stop_token stopToken,
                 std::size_t bodyLimit) {
  initialiseCurlOnce();
  EasyHandle handle(curl_easy_init());
  if (!handle) throw NetworkError(CURLE_FAILED_INIT, isLoopbackURL(url));
  Transfer transfer;
  transfer.stopToken = std::move(stopToken);
  transfer.bodyLimit = bodyLimit;
  char errorBuffer[CURL_ERROR_SIZE] = "";

  // At least 1 ms, because libcurl reads 0 as its own default connect timeout. A timeout of 0.2
  // gives 200 ms for connecting and 1 s of idle time; 2.5 gives 2500 ms and 3 s.
  const long timeoutMs = std::max(1L, std::lround(timeout * 1000));
  // libcurl measures idle time in whole seconds.
  const long idleSeconds = std::max(1L, static_cast<long>(std::ceil(timeout)));
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  applyHelperRequestRules(curl, idleSeconds);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  // An answer without an HTTP status line is read, then refused below as a bad server response.
  curl_easy_setopt(curl, CURLOPT_HTTP09_ALLOWED, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  // A body declared longer than the limit is refused before any of it is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(bodyLimit));

  const CURLcode code = curl_easy_perform(curl);
  // The order of these checks matters: a stop or an oversized answer also makes `code` an error,
  // and the general check below would report it as a plain transfer failure.
  if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stopToken.stop_requested()) throw Cancelled();
  if (transfer.tooLarge) {
    throw NetworkError(CURLE_FILESIZE_EXCEEDED, isLoopbackURL(url),
                       fmt::format("The answer from {} is larger than {} bytes.", url, bodyLimit));
  }
  if (code != CURLE_OK) throw NetworkError(code, isLoopbackURL(url), errorBuffer);

  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.statusCode);
  if (transfer.response.statusCode == 0) {
    throw NetworkError(CURLE_WEIRD_SERVER_REPLY, isLoopbackURL(url), "Not an HTTP response");
  }
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  // `effective` belongs to the handle, so its text is copied before the handle is freed on return.
  transfer.response.url = effective ? effective : url;
  return transfer;
}

}  // namespace

bool isReachable(const std::string& url, double timeout, std::stop_token stopToken) {
  try {
    const auto transfer = perform(url, timeout, std::move(stopToken), defaultBodyLimit);
    // Redirects are not followed, so a server answering 302 counts as not reachable.
    return transfer.response.statusCode >= 200 && transfer.response.statusCode <= 299;
  } catch (const Error&) {
    return false;
  }
}

std::pair<Bytes, HTTPResponse> get(const std::string& url, double timeout,
                                   std::stop_token stopToken, std::size_t bodyLimit) {
  auto transfer = perform(url, timeout, std::move(stopToken), bodyLimit);
  return {std::move(transfer.body), std::move(transfer.response)};
}

// Sets only the options shared by requests to helpers; the caller still supplies the URL,
// callbacks and connect timeout.
void applyHelperRequestRules(CURL* handle, long idleSeconds) {
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // libcurl copies the text, so the list may go once it is set.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, ProxyRoute::noProxyList().c_str());
  // Less than 1 byte per second for `idleSeconds` ends the transfer. No total time limit is set
  // here, so a long answer may continue as long as bytes keep coming.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idleSeconds);
  // Keeps libcurl from using signals for timeouts, which would be unsafe with several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // The path goes out exactly as built: "." and ".." segments are not resolved on the way.
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
}

std::optional<std::pair<std::string, std::string>> headerField(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto trimmed = [](std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
  };
  std::string name(trimmed(line.substr(0, colon)));
  // Taken as unsigned char because std::tolower is undefined for negative values, which bytes
  // above 127 can be as plain char.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::pair{std::move(name), std::string(trimmed(line.substr(colon + 1)))};
}

}  // namespace lh::LocalHTTP

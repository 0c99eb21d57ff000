#include "core/updates/ChunkedBody.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/processes/LocalHTTP.h"
#include "core/storage/Error.h"
#include "core/storage/NetworkError.h"

namespace lh {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Headers beyond this belong to no file server; one that never ends them is refused.
constexpr std::size_t headerLimit = 1024 * 1024;
// Large reads keep the number of write calls low on fast links.
constexpr long receiveBufferBytes = 256 * 1024;

struct Transfer {
  CURL* curl = nullptr;
  ChunkedBody::Consumer* consumer = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  std::stop_token stopToken;
  ChunkedBody::Head head;
  bool headDelivered = false;
  std::size_t headerBytes = 0;
  std::exception_ptr consumerError;

  bool stopRequested() const { return *cancelled || stopToken.stop_requested(); }

  void deliverHead() {
    headDelivered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.statusCode);
    head.isHTTP = head.statusCode != 0;
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) head.url = effective;
    consumer->head(head);
  }
};

size_t receiveHeader(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  transfer.headerBytes += size * count;
  if (transfer.headerBytes > headerLimit) return CURL_WRITEFUNC_ERROR;
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) transfer.head.headers.clear();  // a redirect's answer is over
  if (auto field = LocalHTTP::headerField(line))
    transfer.head.headers[field->first] = std::move(field->second);
  return size * count;
}

size_t receiveBody(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  if (transfer.stopRequested()) return CURL_WRITEFUNC_ERROR;
  try {
    if (!transfer.headDelivered) transfer.deliverHead();
    transfer.consumer->chunk(data, size * count);
  } catch (...) {
    transfer.consumerError = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

int checkCancelled(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(context)->stopRequested() ? 1 : 0;
}

}  // namespace

std::optional<std::string> ChunkedBody::Head::header(const std::string& lowerCaseName) const {
  const auto found = headers.find(lowerCaseName);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

ChunkedBody::ChunkedBody(Configuration configuration) : configuration_(configuration) {}

void ChunkedBody::run(const Request& request, Consumer& consumer, std::stop_token stopToken) {
  initialiseCurlOnce();
  const bool loopback = isLoopbackURL(request.url);
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) throw NetworkError(CURLE_FAILED_INIT, loopback);
  CURL* curl = handle.get();
  Transfer transfer;
  transfer.curl = curl;
  transfer.consumer = &consumer;
  transfer.cancelled = &cancelled_;
  transfer.stopToken = std::move(stopToken);
  char errorBuffer[CURL_ERROR_SIZE] = "";

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  if (request.headOnly) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  if (request.range) curl_easy_setopt(curl, CURLOPT_RANGE, request.range->c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, configuration_.maxRedirects);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,::1,localhost");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, configuration_.idleSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, configuration_.idleSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, configuration_.resourceSeconds);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receiveBufferBytes);
  // An answer without a status line is read, so that the downloader can name it for what it is.
  curl_easy_setopt(curl, CURLOPT_HTTP09_ALLOWED, 1L);
  // Nothing cached on the way: a proxy must fetch the file afresh.
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, "Cache-Control: no-cache"));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, receiveHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receiveBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(curl);
  if (transfer.consumerError) std::rethrow_exception(transfer.consumerError);
  if (transfer.stopRequested()) throw Cancelled();
  if (code != CURLE_OK) throw NetworkError(code, loopback, errorBuffer);
  if (!transfer.headDelivered) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A transfer that ended without any answer at all.
    if (status == 0 && transfer.head.headers.empty()) {
      throw NetworkError(CURLE_GOT_NOTHING, loopback, "The server sent no response.");
    }
    transfer.deliverHead();
  }
}

}  // namespace lh

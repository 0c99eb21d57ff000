#include "core/updates/ChunkedBody.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/processes/HostAddresses.h"
#include "core/processes/LocalHTTP.h"
#include "core/processes/ProxyRoute.h"
#include "core/storage/NetworkError.h"
#include "core/updates/RedirectPolicy.h"
#include "core/updates/WebAddress.h"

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

bool isRedirectStatus(long status) { return status >= 300 && status <= 399 && status != 304; }

// Where a finished 3xx answer sends the transfer next (libcurl resolves a relative Location
// against the address asked), or nothing for any other answer. libcurl works the address out
// only once the answer has ended, body and all.
std::optional<std::string> redirectTarget(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (!isRedirectStatus(status)) return std::nullopt;
  char* target = nullptr;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target);
  if (!target) return std::nullopt;
  return std::string(target);
}

// Whether a failed step of a transfer never reached its server: the name did not resolve, no
// connection could be made, or the time ran out before one was (a place that drops every
// packet). A connection that was made, or reused, has a connect time.
bool neverReachedServer(CURL* curl, CURLcode code) {
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT) return true;
  if (code != CURLE_OPERATION_TIMEDOUT) return false;
  curl_off_t connectMicroseconds = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectMicroseconds);
  return connectMicroseconds == 0;
}

// The numeric text of a socket address, or nothing for a family other than IPv4 and IPv6.
std::optional<std::string> numericAddress(const curl_sockaddr& address) {
  sockaddr_storage storage{};
  std::memcpy(&storage, &address.addr, std::min<std::size_t>(address.addrlen, sizeof storage));
  char text[INET6_ADDRSTRLEN] = "";
  if (address.family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return std::string(text);
  } else if (address.family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) return std::string(text);
  }
  return std::nullopt;
}

struct Transfer {
  CURL* curl = nullptr;
  ChunkedBody::Consumer* consumer = nullptr;
  std::stop_token stopToken;
  ChunkedBody::Head head;
  bool headDelivered = false;
  std::size_t headerBytes = 0;
  std::exception_ptr consumerError;
  // The redirects: where the request began, where this step asks, whether the addresses of
  // new connections are judged, and whether this step's answer is itself a redirect.
  RedirectPolicy::Place source;
  std::string url;
  long redirects = 0;  // followed so far: 0 while the first address is asked
  // Whether this step goes directly to its server, so that the address of each new connection
  // is the server's own and is judged; through a proxy it is the proxy's.
  bool judgeAddresses = false;
  // Whether the first address went through a proxy: its own IP address is then looked up here,
  // once, when a redirect is to be judged.
  bool sourceProxied = false;
  // The longest a name is looked up for before a step is judged: the time allowed to connect.
  std::chrono::milliseconds lookupTime{0};
  bool redirected = false;
  bool refusedConnection = false;

  bool stopRequested() const { return stopToken.stop_requested(); }

  // Whether the answer whose head has arrived sends the request elsewhere. Its status and its
  // own Location header tell, before any of its body.
  bool answerIsRedirect() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const auto location = head.header("location");
    return isRedirectStatus(status) && location && !location->empty();
  }

  // Ready for the next step of the request, at `next`.
  void step(std::string next) {
    if (!url.empty()) ++redirects;
    url = std::move(next);
    head = {};
    redirected = false;
    refusedConnection = false;
  }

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
  // A redirect's own body (a short note, usually) is not the file.
  if (transfer.redirected) return size * count;
  if (!transfer.headDelivered && transfer.answerIsRedirect()) {
    transfer.redirected = true;
    return size * count;
  }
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

// Every connection of a redirect goes only to an address the policy allows for it; a refused
// one is never opened, and libcurl tries the host's next address, if any.
curl_socket_t openSocket(void* context, curlsocktype purpose, curl_sockaddr* address) {
  auto& transfer = *static_cast<Transfer*>(context);
  if (purpose == CURLSOCKTYPE_IPCXN && transfer.judgeAddresses && transfer.redirects > 0) {
    const RedirectPolicy::Place target{transfer.url, numericAddress(*address)};
    if (!target.address || !RedirectPolicy::allows(transfer.source, target)) {
      transfer.refusedConnection = true;
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The IP addresses the name of `url` stands for here; none for an address without a host.
std::vector<std::string> addressesOf(const Transfer& transfer, const std::string& url) {
  const auto parts = WebAddress::parse(url);
  if (!parts || !parts->host) return {};
  return HostAddresses::lookUp(*parts->host, transfer.lookupTime, transfer.stopToken);
}

// A first address that went through a proxy has no connected IP address of its own to tell
// whether it is a local source, which decides what its redirects may reach: its name is looked
// up instead, when the first redirect is to be judged. It is local only when every address it
// stands for is, since a public one may be what answered.
void lookUpSource(Transfer& transfer) {
  const auto addresses = addressesOf(transfer, transfer.source.url);
  const auto publicOne = std::find_if(addresses.begin(), addresses.end(), [](const auto& address) {
    return !RedirectPolicy::isLocalAddress(address);
  });
  if (!addresses.empty()) {
    transfer.source.address = publicOne != addresses.end() ? *publicOne : addresses.front();
  }
  transfer.sourceProxied = false;
}

// A step handed to a proxy connects to the proxy, never to its server, so the addresses its
// name stands for are looked up here and judged before it is asked: a redirect the policy
// refuses for any of them is refused. A name that does not resolve here is left to the proxy.
void judgeBeforeProxy(const Transfer& transfer) {
  for (const auto& address : addressesOf(transfer, transfer.url)) {
    if (!RedirectPolicy::allows(transfer.source, {transfer.url, address})) {
      throw RedirectRefused(transfer.source.url, transfer.url);
    }
  }
}

}  // namespace

std::optional<std::string> ChunkedBody::Head::header(const std::string& lowerCaseName) const {
  const auto found = headers.find(lowerCaseName);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

RedirectRefused::RedirectRefused(std::string source, std::string target)
    : Error("The download from " + WebAddress::hostLabel(source) + " was redirected to " +
            WebAddress::hostLabel(target) +
            ", an address on this computer or a private network, which it may not reach."),
      source_(std::move(source)),
      target_(std::move(target)) {}

RedirectUnreachable::RedirectUnreachable(int curlCode, std::string_view detail, std::string target)
    : NetworkError(curlCode, isLoopbackURL(target), detail), target_(std::move(target)) {}

bool RedirectUnreachable::nameNotFound() const { return curlCode() == CURLE_COULDNT_RESOLVE_HOST; }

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
  transfer.stopToken = std::move(stopToken);
  transfer.source.url = request.url;
  transfer.lookupTime = std::chrono::seconds(configuration_.idleSeconds);
  char errorBuffer[CURL_ERROR_SIZE] = "";

  if (request.headOnly) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  if (request.range) curl_easy_setopt(curl, CURLOPT_RANGE, request.range->c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // The user's no-proxy list, with the loopback names; each step's proxy is set below.
  const std::string noProxy = ProxyRoute::noProxyList();
  curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, configuration_.idleSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, configuration_.idleSeconds);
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
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);

  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(configuration_.resourceSeconds);
  transfer.step(request.url);
  for (;;) {
    curl_easy_setopt(curl, CURLOPT_URL, transfer.url.c_str());
    // The proxy of this step, chosen here by libcurl's own rules and handed to it, so that the
    // check below and the route libcurl takes are one decision; "" is a direct connection.
    const auto proxy = ProxyRoute::proxyFor(transfer.url);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    transfer.judgeAddresses = !proxy;
    if (transfer.redirects == 0) {
      transfer.sourceProxied = proxy.has_value();
    } else if (proxy) {
      judgeBeforeProxy(transfer);
    }
    // The time limit holds for the whole request, every redirect in it.
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    errorBuffer[0] = '\0';
    const CURLcode code = curl_easy_perform(curl);
    if (transfer.consumerError) std::rethrow_exception(transfer.consumerError);
    if (transfer.stopRequested()) throw Cancelled();
    if (code != CURLE_OK && transfer.refusedConnection) {
      throw RedirectRefused(transfer.source.url, transfer.url);
    }
    // A server has answered, so a redirect's target that cannot be found or connected to says
    // nothing about the network: it is that place that is missing.
    if (transfer.redirects > 0 && neverReachedServer(curl, code)) {
      throw RedirectUnreachable(code, errorBuffer, transfer.url);
    }
    if (code != CURLE_OK) throw NetworkError(code, loopback, errorBuffer);
    if (transfer.redirects == 0 && transfer.judgeAddresses) {
      char* primary = nullptr;
      curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &primary);
      if (primary && *primary) transfer.source.address = primary;
    }
    if (!transfer.headDelivered) {
      if (auto target = redirectTarget(curl)) {
        if (transfer.redirects >= configuration_.maxRedirects) {
          throw NetworkError(
              CURLE_TOO_MANY_REDIRECTS, loopback,
              "Maximum (" + std::to_string(configuration_.maxRedirects) + ") redirects followed");
        }
        if (transfer.sourceProxied) lookUpSource(transfer);
        // Anything but http and https is left to libcurl, which refuses it.
        if (WebAddress::isHTTPWithHost(*target) &&
            !RedirectPolicy::allows(transfer.source, {*target})) {
          throw RedirectRefused(transfer.source.url, *target);
        }
        transfer.step(std::move(*target));
        continue;
      }
    }
    break;
  }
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

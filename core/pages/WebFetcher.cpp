#include "core/pages/WebFetcher.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/pages/WebAddress.h"
#include "core/processes/HostAddresses.h"
#include "core/processes/LocalHTTP.h"
#include "core/processes/ProxyRoute.h"
#include "core/storage/Error.h"
#include "core/storage/NetworkError.h"

namespace lh {

std::optional<std::string> WebResponse::header(std::string_view name) const {
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto found = headers.find(key);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

namespace WebFetcher {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr long maximumRedirects = 10;
constexpr std::size_t headerLimit = 1024 * 1024;

struct Transfer {
  CURL* handle = nullptr;
  WebResponse response;
  std::stop_token stop;
  std::size_t bodyLimit = 0;
  std::size_t headerBytes = 0;
  bool allowPrivateAddresses = true;
  std::chrono::milliseconds lookupTime{0};
  // Hosts reached through a proxy, judged by the addresses their names stand for here: whether
  // each was refused, so that a host's name is looked up once per request.
  std::map<std::string, bool> judgedHosts;
  bool tooLarge = false;
  bool refusedAddress = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const std::size_t length = size * count;
  if (transfer.response.body.empty()) {
    // The declared length (when there is one and it is within the limit) is taken at once,
    // so a large body is not copied again at every doubling.
    curl_off_t declared = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (declared > 0 && static_cast<std::size_t>(declared) <= transfer.bodyLimit)
      transfer.response.body.reserve(static_cast<std::size_t>(declared));
  }
  if (length > transfer.bodyLimit - transfer.response.body.size()) {
    transfer.tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer.response.body.insert(transfer.response.body.end(), data, data + length);
  return length;
}

size_t writeHeader(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  transfer.headerBytes += size * count;
  if (transfer.headerBytes > headerLimit) {
    transfer.tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  const std::string_view line(data, size * count);
  // Each response of a redirect chain starts over: only the final one's headers are kept.
  if (line.starts_with("HTTP/")) transfer.response.headers.clear();
  if (auto field = LocalHTTP::headerField(line))
    transfer.response.headers[field->first] = std::move(field->second);
  return size * count;
}

int checkCancelled(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& transfer = *static_cast<Transfer*>(context);
  return transfer.stop.stop_requested() ? 1 : 0;
}

// The address of the step under way: the one asked for, or the redirect being followed.
std::string currentURL(const Transfer& transfer) {
  char* current = nullptr;
  curl_easy_getinfo(transfer.handle, CURLINFO_EFFECTIVE_URL, &current);
  return current ? current : "";
}

// A step through a proxy connects to the proxy, so its server's address is never seen here:
// its host is refused when it names a private place, or when its name stands for a private
// address on this computer's resolver. A name that does not resolve here is left to the proxy.
bool refusedThroughProxy(Transfer& transfer, const std::string& url) {
  const auto host = WebAddress::host(url);
  if (!host) return true;
  if (const auto judged = transfer.judgedHosts.find(*host); judged != transfer.judgedHosts.end()) {
    return judged->second;
  }
  bool refused = isPrivateHost(*host);
  if (!refused) {
    try {
      const auto addresses = HostAddresses::lookUp(*host, transfer.lookupTime, transfer.stop);
      refused = std::any_of(addresses.begin(), addresses.end(),
                            [](const std::string& address) { return isPrivateAddress(address); });
    } catch (const Cancelled&) {
      return true;  // the transfer ends as cancelled
    }
  }
  transfer.judgedHosts.emplace(*host, refused);
  return refused;
}

// Runs before every new connection of the chain. A step through a proxy is judged here, before
// the proxy is asked anything (a tunnel to an https server is asked for as the connection is
// made); a direct one once connected, below.
curl_socket_t openSocket(void* context, curlsocktype purpose, curl_sockaddr* address) {
  auto& transfer = *static_cast<Transfer*>(context);
  if (purpose == CURLSOCKTYPE_IPCXN && !transfer.allowPrivateAddresses) {
    const auto url = currentURL(transfer);
    if (ProxyRoute::proxyFor(url) && refusedThroughProxy(transfer, url)) {
      transfer.refusedAddress = true;
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Runs once per request of the chain, after connecting and before anything is sent: a request
// over a connection to a proxy that an earlier step opened is judged here too.
int checkPeer(void* context, char* primaryIP, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(context);
  if (transfer.allowPrivateAddresses) return CURL_PREREQFUNC_OK;
  const auto url = currentURL(transfer);
  const bool refused = ProxyRoute::proxyFor(url)
                           ? refusedThroughProxy(transfer, url)
                           : primaryIP == nullptr || isPrivateAddress(primaryIP);
  if (!refused) return CURL_PREREQFUNC_OK;
  transfer.refusedAddress = true;
  return CURL_PREREQFUNC_ABORT;
}

}  // namespace

WebResponse fetch(const WebRequest& request, std::stop_token stop) {
  const bool loopback = isLoopbackURL(request.url);
  if (!WebAddress::isWebScheme(request.url)) {
    throw NetworkError(CURLE_UNSUPPORTED_PROTOCOL, loopback,
                       fmt::format("Only web addresses (http, https) are fetched: {}", request.url));
  }
  if (stop.stop_requested()) throw Cancelled();
  initialiseCurlOnce();
  // One handle per thread, reset for each request: the handle keeps its open connections and
  // looked-up names, so a capture's many requests to one site share a connection.
  thread_local EasyHandle handle(curl_easy_init());
  if (!handle) throw NetworkError(CURLE_FAILED_INIT, loopback);
  CURL* curl = handle.get();
  curl_easy_reset(curl);

  Transfer transfer;
  transfer.handle = curl;
  transfer.stop = std::move(stop);
  transfer.bodyLimit = request.bodyLimit;
  transfer.allowPrivateAddresses = request.allowPrivateAddresses;
  char errorBuffer[CURL_ERROR_SIZE] = "";

  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    curl_slist* longer = curl_slist_append(headers.get(), (name + ": " + value).c_str());
    if (longer == nullptr) throw NetworkError(CURLE_OUT_OF_MEMORY, loopback);
    (void)headers.release();
    headers.reset(longer);
  }
  const long idleSeconds = std::max(1L, static_cast<long>(std::ceil(request.timeout)));
  transfer.lookupTime = std::chrono::seconds(idleSeconds);
  const std::string noProxy = ProxyRoute::noProxyList();

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, maximumRedirects);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, idleSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idleSeconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, checkPeer);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.bodyLimit));

  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK && transfer.stop.stop_requested()) throw Cancelled();
  if (transfer.refusedAddress) {
    throw NetworkError(CURLE_COULDNT_CONNECT, loopback,
                       fmt::format("{} is on this computer or the local network, and a web page "
                                   "may not fetch from there.",
                                   request.url));
  }
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    throw NetworkError(CURLE_FILESIZE_EXCEEDED, loopback,
                       fmt::format("The answer from {} is larger than {} bytes.", request.url,
                                   request.bodyLimit));
  }
  if (code != CURLE_OK) throw NetworkError(code, loopback, errorBuffer);

  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.statusCode);
  if (transfer.response.statusCode == 0) {
    throw NetworkError(CURLE_WEIRD_SERVER_REPLY, loopback, "Not an HTTP response");
  }
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  transfer.response.url = effective ? effective : request.url;
  // An answer that came through a proxy came from the proxy's address, which says nothing of
  // the server's.
  char* primary = nullptr;
  curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &primary);
  if (primary && !ProxyRoute::proxyFor(transfer.response.url)) {
    transfer.response.connectedAddress = primary;
  }
  return std::move(transfer.response);
}

bool isPrivateAddress(std::string_view ip) {
  const std::string text(ip);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    const unsigned a = bytes[0], b = bytes[1];
    return a == 0 || a == 10 || a == 127 || (a == 100 && (b & 0xC0) == 64) ||
           (a == 169 && b == 254) || (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168);
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return true;
  const bool leadingZeros = std::all_of(bytes.begin(), bytes.begin() + 10,
                                        [](unsigned char c) { return c == 0; });
  if (leadingZeros && bytes[10] == 0xFF && bytes[11] == 0xFF) {
    return isPrivateAddress(fmt::format("{}.{}.{}.{}", bytes[12], bytes[13], bytes[14], bytes[15]));
  }
  const bool allZeroUpTo15 = std::all_of(bytes.begin(), bytes.begin() + 15,
                                         [](unsigned char c) { return c == 0; });
  if (allZeroUpTo15 && (bytes[15] == 0 || bytes[15] == 1)) return true;  // :: and ::1
  if ((bytes[0] & 0xFE) == 0xFC) return true;                            // fc00::/7
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return true;        // fe80::/10
  return false;
}

bool isPrivateHost(std::string_view host) {
  std::string name(host);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  std::array<unsigned char, 16> bytes{};
  const bool numeric = inet_pton(AF_INET, name.c_str(), bytes.data()) == 1 ||
                       inet_pton(AF_INET6, name.c_str(), bytes.data()) == 1;
  return numeric && isPrivateAddress(name);
}

}  // namespace WebFetcher
}  // namespace lh

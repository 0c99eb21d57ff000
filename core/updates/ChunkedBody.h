#pragma once
// One HTTP request of the resumable downloader, carried by libcurl: the response head first,
// then the body as an ordered series of chunks, then a normal end or the transfer's error.
//
// The transfer runs on the caller's thread, and each chunk is handed to the consumer from
// inside libcurl's write callback: the transfer cannot run ahead of a consumer that is busy
// writing, so memory stays near one libcurl buffer whatever the file's size, and no chunk is
// ever copied into a queue.
//
// Rules of every request: http and https only, for the first address and for every redirect;
// the user's proxy settings, except that loopback addresses never go through a proxy
// (ProxyRoute); no signals; nothing cached. The transfer fails when no byte
// arrives for `idleSeconds` and when the whole transfer, redirects included, takes longer than
// `resourceSeconds`.
//
// Redirects are followed here, one at a time, at most `maxRedirects` of them (publishers send
// downloads to mirrors), and only where RedirectPolicy allows, judged against the first address:
// each new address as written before it is asked, and the IP address of each new connection
// before it is made. The first address's own IP address, once connected, tells whether it is a
// local source. Which steps go through a proxy is decided here, per step, by libcurl's own rules
// (ProxyRoute), and libcurl is told the decision. A step through a proxy connects to the proxy,
// so its own address cannot be seen: the IP addresses its name stands for are looked up here
// (HostAddresses) and judged before it is asked, and those of the first address, when one of
// its redirects is judged. A redirect is known by its status and its Location
// header as soon as its head has arrived, so the short page most servers send with it is read
// and dropped, never handed on as the file's. A redirect's target that cannot be resolved or
// connected to, within `idleSeconds` or at all, ends the request with RedirectUnreachable,
// which names it.
//
// One object serves one request. run() is called once; a stop request ends it with
// lh::Cancelled.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/storage/Error.h"
#include "core/storage/NetworkError.h"

namespace lh {

// A redirect that RedirectPolicy refuses: the address the request began at and the one the
// server sent it to. Nothing was asked of the refused address.
class RedirectRefused : public Error {
 public:
  RedirectRefused(std::string source, std::string target);
  const std::string& source() const { return source_; }
  const std::string& target() const { return target_; }

 private:
  std::string source_;
  std::string target_;
};

// A redirect whose target could not be reached: its name did not resolve, or no connection to
// it could be made in time, while the address the request began at did answer. The network works;
// the place the server sent the download to does not.
class RedirectUnreachable : public NetworkError {
 public:
  RedirectUnreachable(int curlCode, std::string_view detail, std::string target);
  const std::string& target() const { return target_; }
  // Whether the target's name did not resolve (rather than its address not connecting).
  bool nameNotFound() const;

 private:
  std::string target_;
};

class ChunkedBody {
 public:
  struct Configuration {
    long idleSeconds = 60;          // no data for this long fails the transfer
    long resourceSeconds = 86'400;  // the longest a whole transfer may take
    long maxRedirects = 10;
    friend bool operator==(const Configuration&, const Configuration&) = default;
  };

  struct Request {
    std::string url{};
    std::optional<std::string> range{};  // "100-" sends "Range: bytes=100-"
    bool headOnly = false;               // a HEAD request
  };

  // The head of the final response (after redirects).
  struct Head {
    bool isHTTP = true;  // false when the answer had no HTTP status line
    long statusCode = 0;
    std::string url{};                           // the address that answered
    std::map<std::string, std::string> headers;  // names in lower case
    std::optional<std::string> header(const std::string& lowerCaseName) const;
  };

  // Receives the transfer's events on run()'s thread. An exception thrown from either call
  // ends the transfer and leaves run() unchanged.
  class Consumer {
   public:
    virtual ~Consumer() = default;
    // Once, before any chunk: when the body begins, or when the answer ends with no body.
    virtual void head(const Head& head) = 0;
    virtual void chunk(const char* data, std::size_t size) = 0;
  };

  explicit ChunkedBody(Configuration configuration);
  ChunkedBody(const ChunkedBody&) = delete;
  ChunkedBody& operator=(const ChunkedBody&) = delete;

  // Performs the request. Returns after the last chunk when the body ended normally. Throws
  // NetworkError for a failed transfer (one that ended before any head counts as a bad server
  // response, and more than `maxRedirects` redirects as too many), RedirectRefused for a
  // redirect that may not be followed, RedirectUnreachable for one whose target cannot be
  // reached, lh::Cancelled after a stop request, and
  // whatever the consumer threw.
  // Whether the head was delivered before a failure tells the consumer which side of the head
  // it failed on.
  void run(const Request& request, Consumer& consumer, std::stop_token stopToken = {});

 private:
  Configuration configuration_;
};

}  // namespace lh

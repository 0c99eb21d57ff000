#include "core/processes/LocalHTTP.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "core/storage/Error.h"
#include "core/storage/NetworkError.h"
#include "tests/core/processes/LoopbackServer.h"

namespace lh {
namespace {

TEST(LocalHTTP, ReachableOnlyForSuccessStatuses) {
  test::LoopbackServer server;
  struct Case {
    std::string url;
    double timeout;
    bool reachable;
  };
  // The time-outs of 5 seconds are upper bounds that a working case never reaches. "/hang" runs
  // its time-out out in full, so it gets 1 second to keep the test short.
  const Case cases[] = {
      {server.url("/status/204"), 5, true},
      {server.url("/health"), 5, true},
      {server.url("/status/301"), 5, false},  // redirects are not followed
      {server.url("/status/503"), 5, false},
      {server.url("/not-http"), 5, false},
      {server.url("/hang"), 1, false},  // accepts, never answers: false after the time-out
      {"http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/", 5, false},
      {"file:///etc/hostname", 5, false},  // only http and https are spoken
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(LocalHTTP::isReachable(c.url, c.timeout), c.reachable);
  }
}

TEST(LocalHTTP, GetReturnsTheBodyWhateverTheStatusAndNeverFromACache) {
  test::LoopbackServer server;
  const auto [body, response] = LocalHTTP::get(server.url("/missing"), 5);
  EXPECT_EQ(response.statusCode, 404);
  EXPECT_EQ(stringOf(body), "no such page");
  EXPECT_EQ(response.headers.at("content-type"), "text/plain");

  // Both requests use the same URL, so an answer served from a cache would show as a second "1".
  EXPECT_EQ(stringOf(LocalHTTP::get(server.url("/count"), 5).first), "1");
  EXPECT_EQ(stringOf(LocalHTTP::get(server.url("/count"), 5).first), "2");
}

TEST(LocalHTTP, SendsDotSegmentsAsWrittenWithoutResolvingThem) {
  test::LoopbackServer server;
  // Resolving the dots would turn the first path into "/catalog/v2/entries" and the second, whose
  // "%2E%2E" is an encoded "..", into "/a/c". The 404 alone would not show the difference, so the
  // server's log is asked for the exact path.
  for (const std::string path : {"/content/book/../../catalog/v2/entries", "/a/./b/%2E%2E/c"}) {
    EXPECT_EQ(LocalHTTP::get(server.url(path), 5).second.statusCode, 404);
    EXPECT_TRUE(server.received(path)) << path;
  }
}

TEST(LocalHTTP, GetThrowsTransferFailuresWithCurlsCodeAndTheLoopbackFlag) {
  test::LoopbackServer server;
  struct Case {
    std::string url;
    int curlCode;
    int urlErrorCode;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/", CURLE_COULDNT_CONNECT,
       URLErrorCode::cannotConnectToHost},
      {server.url("/not-http"), CURLE_WEIRD_SERVER_REPLY, URLErrorCode::badServerResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      LocalHTTP::get(c.url, 5);
      // ADD_FAILURE records the failure and lets the loop go on to the next case, where FAIL would
      // leave the test.
      ADD_FAILURE() << "no error";
    } catch (const NetworkError& error) {
      EXPECT_EQ(error.curlCode(), c.curlCode);
      EXPECT_EQ(error.urlErrorCode(), c.urlErrorCode);
      EXPECT_TRUE(error.peerIsLoopback());
    }
  }
}

// A helper that answers without end must not fill the memory: the body is held whole, so past
// its limit the request ends with an error, as soon as the limit is passed or declared.
TEST(LocalHTTP, ABodyPastItsLimitEndsTheRequest) {
  test::LoopbackServer server;
  struct Case {
    std::string path;
    std::size_t limit;
    bool refused;
  };
  // The limit is inclusive: a body of 100,000 bytes passes at a limit of 100,000 and is refused at
  // 99,999.
  const Case cases[] = {
      {"/endless", LocalHTTP::defaultBodyLimit, true},
      {"/endless", 100'000, true},
      {"/bytes/100000", 99'999, true},  // refused from its declared length
      {"/bytes/100000", 100'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
    try {
      const auto [body, response] = LocalHTTP::get(server.url(c.path), 30, {}, c.limit);
      EXPECT_FALSE(c.refused);
      // This holds because the one accepted case has a body exactly as long as its limit. An
      // accepted case with room to spare would need an expected size of its own.
      EXPECT_EQ(body.size(), c.limit);
    } catch (const NetworkError& error) {
      EXPECT_TRUE(c.refused) << error.what();
      EXPECT_EQ(error.urlErrorCode(), URLErrorCode::dataLengthExceedsMaximum);
      EXPECT_TRUE(error.peerIsLoopback());
    }
  }
  EXPECT_FALSE(LocalHTTP::isReachable(server.url("/endless"), 30));
}

TEST(LocalHTTP, CancellingAWaitingRequestThrowsCancelled) {
  test::LoopbackServer server;
  std::stop_source stop;
  // The stop is requested only after the server has logged the request, so the cancellation meets
  // a transfer that is already waiting for its answer and not one still to be sent.
  std::thread canceller([&] {
    if (server.received("/hang")) stop.request_stop();
  });
  EXPECT_THROW(LocalHTTP::get(server.url("/hang"), 60, stop.get_token()), Cancelled);
  // The token is already stopped here, so even a URL that answers 200 counts as unreachable.
  // Unlike get, isReachable reports this as false and does not throw.
  EXPECT_FALSE(LocalHTTP::isReachable(server.url("/status/200"), 5, stop.get_token()));
  // A std::thread destroyed while joinable ends the whole program, so the checks above are EXPECT
  // and not ASSERT, which would return before this join.
  canceller.join();
}

TEST(LocalHTTP, LoopbackRequestsBypassTheUsersProxy) {
  test::LoopbackServer server;
  // A proxy that nothing listens on: any request sent through it fails.
  const auto proxy = "http://127.0.0.1:" + std::to_string(test::unusedPort());
  // Both spellings are set so that the outcome does not depend on which of them is read.
  setenv("http_proxy", proxy.c_str(), 1);
  setenv("HTTP_PROXY", proxy.c_str(), 1);
  EXPECT_TRUE(LocalHTTP::isReachable(server.url("/health"), 5));
  // The bypass has to hold for the host name as well as for the numeric address.
  const auto localhost = "http://localhost:" + std::to_string(server.port()) + "/health";
  EXPECT_TRUE(LocalHTTP::isReachable(localhost, 5));
}

TEST(LocalHTTP, HeaderLinesGiveALowerCaseNameAndATrimmedValue) {
  using Field = std::optional<std::pair<std::string, std::string>>;
  // Only the first colon separates name and value, so the Location value keeps the colons of its
  // port and query. A header with nothing after the colon gives an empty value, while a status
  // line or the blank line that ends the headers gives no field at all.
  const std::pair<std::string_view, Field> cases[] = {
      {"Content-Type:  text/html; charset=utf-8 \r\n", Field{{"content-type", "text/html; charset=utf-8"}}},
      {"Location: http://127.0.0.1:8080/a?b=c:d\r\n", Field{{"location", "http://127.0.0.1:8080/a?b=c:d"}}},
      {"content-range:\tbytes 0-9/20\t\r\n", Field{{"content-range", "bytes 0-9/20"}}},
      {"X-Empty:\r\n", Field{{"x-empty", ""}}},
      {"HTTP/1.1 206 Partial Content\r\n", std::nullopt},
      {"\r\n", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(LocalHTTP::headerField(line), expected) << line;
}

}  // namespace
}  // namespace lh

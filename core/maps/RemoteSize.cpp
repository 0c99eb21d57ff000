/*
 * Asks a web server for a file's size without downloading it. One curl handle is set up, run to
 * its end on the calling thread and freed on every way out. The outcome is then judged in a fixed
 * order: cancellation, transfer failure, HTTP status, missing length.
 */
#include "core/maps/RemoteSize.h"

#include <curl/curl.h>

#include <memory>

#include "core/storage/Error.h"
#include "core/storage/NetworkError.h"

namespace lh {

std::int64_t remoteFileSize(const std::string& url, std::stop_token stopToken) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) throw Error("Could not start a web request.");
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // The first address may be plain http, but a redirect is followed only to https.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Keeps curl from using signals for timeouts, which is unsuitable when several threads run.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  // Progress reporting is off by default, and the callback that watches the stop token would not
  // run without this.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stopToken);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                   +[](void* token, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                     return static_cast<std::stop_token*>(token)->stop_requested() ? 1 : 0;
                   });
  const CURLcode code = curl_easy_perform(curl);
  // Checked before the curl code, because a stopped transfer also ends with an error and would
  // otherwise be reported as a network failure.
  if (stopToken.stop_requested()) throw Cancelled();
  if (code != CURLE_OK) throw NetworkError(code, isLoopbackURL(url), errorBuffer);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // Checked before the length, since an error page can carry a length of its own.
  if (status < 200 || status > 299) {
    throw Error("The map server answered with status " + std::to_string(status) + ".");
  }
  if (length < 0) throw Error("The map server did not say how large the map is.");
  return static_cast<std::int64_t>(length);
}

}  // namespace lh

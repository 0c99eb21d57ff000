/*
 * Runs one download at a time as a chain of transfers and page loads. fetch() either yields a
 * file, which finishes the download, or a page, which the engine loads; pageFinished() then waits
 * and probes it, and followLink() feeds a found address back into fetch(). A set done_ marks a
 * running download, and success, failure and timeout all leave through end().
 */
#include "app/documents/LinkFetcher.h"

#include <fmt/format.h>

#include "core/documents/LinkDownload.h"
#include "core/pages/WebAddress.h"
#include "core/updates/WebAddress.h"

namespace lh {

LinkFetcher::LinkFetcher(QObject* parent) : QObject(parent) {
  timeoutTimer_.setSingleShot(true);
  probeTimer_.setSingleShot(true);
  connect(&timeoutTimer_, &QTimer::timeout, this, [this] {
    const std::string site = host_.empty() ? "The site" : host_;
    fail(UserFacingError(
        "Download timed out",
        fmt::format("{} did not deliver a file within {} seconds.", site,
                    std::chrono::duration_cast<std::chrono::seconds>(timeout_).count()),
        "Open the link in your web browser, save the PDF, then use Import Files…"));
  });
  connect(&probeTimer_, &QTimer::timeout, this, [this] {
    if (isRunning()) probePage();
  });
}

LinkFetcher::~LinkFetcher() { transfer_.cancel(); }

const char* LinkFetcher::probeScript() {
  return "Array.from(document.querySelectorAll('a[href], embed[src], iframe[src], object[data]'))"
         ".map(e => e.href || e.src || e.data).filter(u => u && /\\.pdf(\\?|#|$)/i.test(u))[0] || "
         "''";
}

void LinkFetcher::download(const std::string& url, const std::filesystem::path& folder,
                           std::chrono::milliseconds timeout, Done done) {
  // The old caller must be told before the fields below are overwritten for the new download.
  if (isRunning()) {
    fail(UserFacingError("Cancelled", "The download was cancelled."));
  }
  folder_ = folder;
  host_ = WebAddress::host(url).value_or("");
  timeout_ = timeout;
  htmlPages_ = 0;
  ++generation_;
  try {
    std::filesystem::create_directories(folder);
  } catch (...) {
    // done_ is not set yet, so a folder failure is reported directly and leaves no download or
    // timer running.
    Outcome<std::filesystem::path> outcome(std::current_exception());
    done(outcome);
    return;
  }
  done_ = std::move(done);
  timeoutTimer_.start(timeout);
  fetch(url);
}

void LinkFetcher::fetch(const std::string& url) {
  transfer_.cancel();
  const std::uint64_t generation = generation_;
  transfer_ = runInBackground(
      this,
      [url, folder = folder_](std::stop_token stop) {
        // The 60 second limit covers this one transfer; timeoutTimer_ covers the whole chain.
        return LinkDownload::fetch(url, folder, requestTimeout, stop);
      },
      [this, generation](Outcome<LinkDownload::Response>& outcome) {
        // A result can arrive after its download ended. The first download runs as generation 1
        // and end() moves on to 2, so a late result carrying 1 is dropped, even if a newer
        // download is running as 3.
        if (generation != generation_ || !isRunning()) return;
        if (!outcome.ok()) {
          fail(UserFacingError::from(outcome.error()));
          return;
        }
        LinkDownload::Response& response = outcome.value();
        if (response.file) {
          finish(*response.file);
        } else {
          loadPage(response.finalURL);
        }
      });
}

void LinkFetcher::pageFinished() {
  if (!isRunning()) return;
  // Counting comes before comparing: pages one to four are probed, the fifth fails.
  if (++htmlPages_ > pagesAllowed) {
    fail(UserFacingError(
        "No file found", "The address shows a web page, not a downloadable file.",
        "Open it in your web browser and copy the direct PDF link, or save the PDF and use "
        "Import Files…."));
    return;
  }
  // Another page finishing within the delay restarts it, so the probe waits for the latest page.
  probeTimer_.start(probeDelay);
}

void LinkFetcher::followLink(const std::string& link) {
  if (!isRunning() || !WebAddress::isHTTPWithHost(link)) return;
  fetch(link);
}

void LinkFetcher::fail(const UserFacingError& error) {
  if (!isRunning()) return;
  end(Outcome<std::filesystem::path>(std::make_exception_ptr(error)));
}

void LinkFetcher::finish(std::filesystem::path file) {
  end(Outcome<std::filesystem::path>(std::move(file)));
}

void LinkFetcher::end(Outcome<std::filesystem::path> outcome) {
  // The callback is taken out first and called last, when timers, transfer and page are cleared,
  // so it can start a new download. A moved-from std::function has no guaranteed value, hence the
  // explicit reset.
  Done done = std::move(done_);
  done_ = nullptr;
  ++generation_;
  timeoutTimer_.stop();
  probeTimer_.stop();
  transfer_.cancel();
  tearDown();
  if (done) done(outcome);
}

void LinkFetcher::loadPage(const std::string&) {}
void LinkFetcher::probePage() {}
// end() calls this even when no page was ever loaded, so an override must cope with that.
void LinkFetcher::tearDown() {}

}  // namespace lh

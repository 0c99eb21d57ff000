#pragma once
// Finds and downloads the file behind a link: the link is fetched with libcurl first
// (LinkDownload); a file ends the fetch at once, a web page is handed to a browser engine
// (loadPage), and 3 seconds after each page has finished loading the engine's page script looks
// for the first link to a PDF, which is fetched the same way. The fifth page ends the fetch
// with "No file found", the time limit with "Download timed out". A fetch ends exactly once,
// whatever comes first (the file, a failure, the time limit, a cancel, a newer fetch), and
// nothing of an ended fetch acts after it.
//
// This class has no browser engine: its pages never finish loading, so a link to a page ends
// at the time limit. The web module's BrowserFetcher renders pages off screen.
//
// Threads: GUI thread; the transfers run in background work.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/shell/Background.h"
#include "core/storage/UserFacingError.h"

namespace lh {

class LinkFetcher : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void(Outcome<std::filesystem::path>&)>;

  static constexpr std::chrono::seconds requestTimeout{60};
  static constexpr std::chrono::milliseconds probeDelay{3000};
  static constexpr int pagesAllowed = 4;

  explicit LinkFetcher(QObject* parent = nullptr);
  ~LinkFetcher() override;

  // Fetches `url` into a new folder inside `folder`; `done` gets the file or a
  // UserFacingError. A fetch still running ends first, its caller told "Cancelled".
  void download(const std::string& url, const std::filesystem::path& folder,
                std::chrono::milliseconds timeout, Done done);
  // Ends the running fetch with `error`; nothing when none runs.
  void fail(const UserFacingError& error);
  bool isRunning() const { return static_cast<bool>(done_); }

 protected:
  // Loads `url` (a web page) in the browser engine; calls pageFinished() when it has loaded.
  virtual void loadPage(const std::string& url);
  // Runs the page script in the loaded page and hands its value to followLink().
  virtual void probePage();
  // Drops the engine's page of the ended fetch.
  virtual void tearDown();

  // For the engine: a page finished loading.
  void pageFinished();
  // For the engine: the page script's answer ("" or not a web address: nothing happens).
  void followLink(const std::string& link);

  // The page script: the first link, embed, frame or object whose address has ".pdf" followed
  // by "?", "#" or its end, compared without case; "" when there is none.
  static const char* probeScript();

 private:
  void fetch(const std::string& url);
  void finish(std::filesystem::path file);
  void end(Outcome<std::filesystem::path> outcome);

  std::filesystem::path folder_;
  std::string host_;
  std::chrono::milliseconds timeout_{0};
  int htmlPages_ = 0;
  std::uint64_t generation_ = 0;
  Done done_;
  BackgroundTask transfer_;
  QTimer timeoutTimer_;
  QTimer probeTimer_;
};

}  // namespace lh

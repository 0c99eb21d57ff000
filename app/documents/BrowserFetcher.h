#pragma once
// The link fetcher with a browser engine: a web page is loaded in an off-screen page of a
// private, off-the-record profile (no cookies, cache or storage survive the fetch) under the
// fetcher's browser identity, and the page script runs in it once it has settled. Downloads
// never happen in the engine: the link the script finds is fetched by LinkFetcher again.
//
// Threads: GUI thread only.

#include <memory>

#include "app/documents/LinkFetcher.h"

class QWebEnginePage;
class QWebEngineProfile;

namespace lh {

class BrowserFetcher : public LinkFetcher {
  Q_OBJECT

 public:
  explicit BrowserFetcher(QObject* parent = nullptr);
  ~BrowserFetcher() override;

 protected:
  void loadPage(const std::string& url) override;
  void probePage() override;
  void tearDown() override;

 private:
  QWebEngineProfile* profile_ = nullptr;
  QWebEnginePage* page_ = nullptr;
};

}  // namespace lh

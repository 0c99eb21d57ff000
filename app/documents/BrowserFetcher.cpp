#include "app/documents/BrowserFetcher.h"

#include <QPointer>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "core/documents/LinkDownload.h"

namespace lh {

BrowserFetcher::BrowserFetcher(QObject* parent) : LinkFetcher(parent) {}

BrowserFetcher::~BrowserFetcher() {
  // The page before its profile.
  delete page_;
  delete profile_;
}

void BrowserFetcher::loadPage(const std::string& url) {
  if (!page_) {
    // A new private profile per fetch: nothing of one fetch reaches the next.
    profile_ = new QWebEngineProfile(this);
    profile_->setHttpUserAgent(QString::fromUtf8(
        LinkDownload::userAgent.data(), static_cast<qsizetype>(LinkDownload::userAgent.size())));
    profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    profile_->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    page_ = new QWebEnginePage(profile_, this);
    // Downloads the page starts are refused: files come through the fetcher only.
    connect(profile_, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest* download) { download->cancel(); });
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool) { pageFinished(); });
  }
  page_->load(QUrl(QString::fromStdString(url)));
}

void BrowserFetcher::probePage() {
  if (!page_) return;
  QPointer<BrowserFetcher> self(this);
  page_->runJavaScript(QString::fromLatin1(probeScript()), [self](const QVariant& value) {
    if (self && value.typeId() == QMetaType::QString) {
      self->followLink(value.toString().toStdString());
    }
  });
}

void BrowserFetcher::tearDown() {
  if (!profile_) return;
  if (page_) {
    page_->disconnect(this);
    page_->triggerAction(QWebEnginePage::Stop);
    page_->deleteLater();  // before its profile, which must outlive it
  }
  profile_->deleteLater();
  profile_ = nullptr;
  page_ = nullptr;
}

}  // namespace lh

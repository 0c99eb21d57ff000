/*
 * Connects the stored pages with the screen's state: list and search jobs run on workers, and
 * their results land in pages_ or in the app model's PagesScreen, whose signals the widgets
 * follow. A reload follows a new library generation, a delete, a finished capture or a request
 * from another screen, and once its list is in it also searches again. Query changes reach the
 * search through a single-shot timer. List and search jobs belong to this object and are cancelled
 * with it, while captures belong to PagesScreen and reach back here only through a QPointer.
 */
#include "app/pages/PagesBody.h"

#include <QTimer>

#include <algorithm>
#include <utility>

#include "app/pages/PagesScreen.h"
#include "app/shell/AppModel.h"
#include "core/pages/WebAddress.h"
#include "core/storage/UserFacingError.h"
#include "core/text/Unicode.h"

namespace lh {
namespace {

constexpr int searchLimit = 20;

std::string_view trimmingBlanksAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

PagesBody::PagesBody(AppModel& model, Hooks hooks, QObject* parent)
    : QObject(parent), model_(model), hooks_(std::move(hooks)), debounce_(new QTimer(this)) {
  // Starting a running timer restarts it, so keys pressed at 0, 100 and 200 ms give a single
  // search at about 450 ms.
  debounce_->setSingleShot(true);
  debounce_->setInterval(250);
  connect(debounce_, &QTimer::timeout, this, &PagesBody::runSearch);
  connect(&model_, &AppModel::libraryGenerationChanged, this, [this] { reloadPages(); });
  connect(&model_, &AppModel::pendingPageIdChanged, this, &PagesBody::openPendingPage);
  // The timer is the receiver, so this connection ends with it although PagesScreen lives on.
  connect(&screen(), &PagesScreen::queryChanged, debounce_, qOverload<>(&QTimer::start));
}

PagesBody::~PagesBody() {
  listTask_.cancel();
  searchTask_.cancel();
}

PagesScreen& PagesBody::screen() const { return model_.pagesScreen(); }

void PagesBody::setShowAdd(bool shown) {
  // Stops an echo: hiding the form makes the view's event filter call setShowAdd(false) once more.
  if (showAdd_ == shown) return;
  showAdd_ = shown;
  emit showAddChanged(shown);
}

QString PagesBody::windowTitle() const {
  const auto& selected = screen().selected();
  return selected ? QString::fromStdString(selected->title) : tr("Saved Pages");
}

QString PagesBody::subtitle() const {
  return tr("%1 pages · stored offline").arg(pages_.size());
}

// The trimmed text only decides which list is shown; runSearch passes the query on untrimmed. A
// query of two blanks keeps the page list in view.
bool PagesBody::showsSearchResults() const {
  return !pages_.empty() && !trimmingBlanksAndTabs(screen().query()).empty();
}

std::optional<std::string> PagesBody::normalizedLink(std::string_view typed) {
  std::string text(Unicode::trimmingWhitespace(typed));
  if (text.find("://") == std::string::npos) text = "https://" + text;
  // Only web pages are captured: the client would read files and other schemes too.
  if (!WebAddress::isWebScheme(text) || !WebAddress::host(text)) return std::nullopt;
  return text;
}

void PagesBody::reloadPages(std::function<void()> done) {
  listTask_.cancel();
  const auto service = model_.pageService();
  if (!service) {
    pages_.clear();
    emit pagesChanged();
    runSearch();
    if (done) done();
    return;
  }
  listing_ = true;
  listTask_ = runInBackground(
      this, [service](std::stop_token) { return service->allPages(); },
      [this, done = std::move(done)](Outcome<std::vector<SavedPage>>& outcome) {
        listing_ = false;
        // A list that cannot be read shows as empty, with no banner.
        pages_ = outcome.ok() ? std::move(outcome.value()) : std::vector<SavedPage>{};
        emit pagesChanged();
        runSearch();
        // Runs after pages_ is filled, because openPendingPage selects by id and select() looks
        // only in pages_.
        if (done) done();
        // The search started above is usually still out at this point, so the signal alone does
        // not mean idle; isBusy() tells.
        emit settled();
      });
}

void PagesBody::runSearch() {
  searchTask_.cancel();
  const auto service = model_.pageService();
  // Copied on the GUI thread, so the worker has no need to touch PagesScreen.
  const std::string query = screen().query();
  if (!service) {
    screen().setHits({});
    return;
  }
  searching_ = true;
  searchTask_ = runInBackground(
      this,
      [service, query](std::stop_token) { return service->search(query, searchLimit, false); },
      [this](Outcome<std::vector<PageService::SearchHit>>& outcome) {
        searching_ = false;
        // A failed search shows no hits and no banner.
        screen().setHits(outcome.ok() ? std::move(outcome.value())
                                      : std::vector<PageService::SearchHit>{});
        emit settled();
      });
}

void PagesBody::setQuery(const std::string& query) { screen().setQuery(query); }

void PagesBody::saveLink() {
  const std::string typed = screen().newURL();
  const auto link = normalizedLink(typed);
  if (!link) {
    model_.report(UserFacingError("Not a valid link", "“" + typed + "” is not a web address."));
    return;
  }
  // The form closes once the link passes the check, not when the page is stored. The text stays in
  // PagesScreen until a save succeeds, so after a failure the form opens with it again.
  setShowAdd(false);
  const std::string url = *link;
  startCapture(
      [url](PageService& service, std::stop_token stop) { return service.capture(url, stop); },
      true);
}

void PagesBody::refreshPage(const SavedPage& page) {
  if (!model_.pageService()) return;
  startCapture([page](PageService& service,
                      std::stop_token stop) { return service.refresh(page, stop); },
               false);
}

// Shared by save and refresh, which differ in `work` and in what follows: a successful save
// empties the link field, a failed refresh reloads the list.
void PagesBody::startCapture(std::function<SavedPage(PageService&, std::stop_token)> work,
                             bool isSave) {
  // A page is fetched before it is written: on a drive that takes no writes, not at all.
  if (model_.refuseWrites()) return;
  const auto service = model_.pageService();
  if (!service) return;
  PagesScreen* state = &screen();
  state->setCapturing(true);
  AppModel* model = &model_;
  // The job is bound to PagesScreen so that its outcome is applied even when this object is gone;
  // that is why only this pointer is guarded.
  QPointer<PagesBody> self(this);
  runInBackground(
      state, [service, work = std::move(work)](std::stop_token stop) { return work(*service, stop); },
      [state, model, self, isSave](Outcome<SavedPage>& outcome) {
        if (outcome.ok()) {
          if (isSave) state->setNewURL("");
          const SavedPage page = outcome.value();
          state->setSelected(page);
          state->setCapturing(false);
          if (self) self->reloadPages();
          return;
        }
        UserFacingError error = UserFacingError::from(outcome.error());
        // The status is recognised by its text, so this hint depends on the wording of the
        // capture's error messages.
        const bool blocked = error.message().find("HTTP 403") != std::string::npos ||
                             error.message().find("HTTP 429") != std::string::npos;
        if (isSave && blocked) {
          error = UserFacingError("This site blocks automatic saving", error.message(),
                                  "Open the page in your browser and print it to a PDF file, "
                                  "then drop the PDF on Documents.");
        }
        model->report(error);
        // A refresh's row now shows its error.
        if (!isSave && self) self->reloadPages();
        state->setCapturing(false);
      });
}

void PagesBody::moveToTrash(const SavedPage& page) {
  if (model_.refuseWrites()) return;
  if (hooks_.confirmTrash && !hooks_.confirmTrash(page)) return;
  if (screen().selected() && screen().selected()->id == page.id) screen().setSelected(std::nullopt);
  const auto service = model_.pageService();
  if (!service) {
    reloadPages();
    return;
  }
  // Set for the delete already, so that isBusy() has no gap before the reload that follows it.
  listing_ = true;
  runInBackground(
      this, [service, page](std::stop_token) { service->deletePage(page); },
      // A failed delete is not reported: the list read again shows what the store still holds.
      [this](Outcome<Done>&) { reloadPages(); });
}

void PagesBody::copyLink(const SavedPage& page) {
  if (hooks_.copyText) hooks_.copyText(page.url);
}

void PagesBody::select(const std::optional<std::string>& id) {
  if (!id) {
    screen().setSelected(std::nullopt);
    return;
  }
  const auto found = std::find_if(pages_.begin(), pages_.end(),
                                  [&](const SavedPage& page) { return page.id == *id; });
  // An id that is not in the list clears the selection instead of keeping the previous page.
  screen().setSelected(found == pages_.end() ? std::nullopt : std::optional(*found));
}

void PagesBody::openPendingPage() {
  const auto pending = model_.pendingPageId();
  if (!pending) return;
  const std::string id = *pending;
  // Taken at once, so that the view's show event, which also calls this, finds nothing left to do.
  model_.setPendingPageId(std::nullopt);
  QPointer<PagesBody> self(this);
  // The page asked for may be newer than pages_, so the list is read again before the id is looked
  // up.
  reloadPages([self, id] {
    if (self) self->select(id);
  });
}

void PagesBody::applyPendingHighlight() {
  const auto text = model_.pendingHighlight();
  // Cleared even when it is empty or no find hook is set, so it cannot be applied to a page loaded
  // later.
  model_.setPendingHighlight(std::nullopt);
  if (text && !text->empty() && hooks_.find) hooks_.find(*text);
}

void PagesBody::handleDrop(const QUrl& url) {
  if (url.scheme().startsWith(QStringLiteral("http"))) {
    // saveLink reads the link from PagesScreen, so the dropped address has to be put there first;
    // it replaces whatever was typed.
    screen().setNewURL(url.toString(QUrl::FullyEncoded).toStdString());
    saveLink();
  } else if (url.isLocalFile()) {
    model_.importFiles(url.toLocalFile().toStdString());
  }
}

}  // namespace lh

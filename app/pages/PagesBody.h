#pragma once
// The Saved Pages screen's logic, without widgets: the page list, searching as the user types,
// saving a typed or dropped link, refreshing, trashing, copying a page's address, and opening a
// page (and finding a passage in it) that another screen asked for. The widget binds to it and
// forwards the user's actions; tests drive it without a display.
//
// The list and each search run on a worker and publish on the GUI thread; a newer one replaces
// an older one. A capture (save or refresh) runs on a worker. Its outcome is
// applied to the app model's PagesScreen, which outlives this object: a capture started here
// still updates the link field, the selection, `capturing` and the banners when the screen has
// been left.
//
// Threads: GUI thread only.

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/Background.h"
#include "core/pages/PageService.h"

class QTimer;

namespace lh {

class AppModel;
class PagesScreen;

class PagesBody : public QObject {
  Q_OBJECT

 public:
  // What the screen needs from the window system: asking before a page goes to the trash,
  // putting text on the clipboard, finding text in the shown page. Each may be empty.
  struct Hooks {
    std::function<bool(const SavedPage&)> confirmTrash;
    std::function<void(const std::string&)> copyText;
    std::function<void(const std::string&)> find;
  };

  PagesBody(AppModel& model, Hooks hooks, QObject* parent = nullptr);
  ~PagesBody() override;

  PagesScreen& screen() const;
  const std::vector<SavedPage>& pages() const { return pages_; }
  bool showAdd() const { return showAdd_; }
  void setShowAdd(bool shown);

  // "Saved Pages", or the shown page's title (also when empty).
  QString windowTitle() const;
  // "N pages · stored offline", counting every saved page.
  QString subtitle() const;
  // The query with blanks and tabs trimmed is not empty (and there are pages).
  bool showsSearchResults() const;
  // The link as it will be captured: trimmed, "https://" put before it when it has no "://";
  // none when it is no web address with a host.
  static std::optional<std::string> normalizedLink(std::string_view typed);

  // Lists every page again, then searches. `done` runs on the GUI thread when the list is in.
  void reloadPages(std::function<void()> done = {});
  // Searches for the query as typed (limit 20, every word); a failure gives no hits.
  void runSearch();
  // Sets the query; every change of it (also one made elsewhere) searches 250 ms after the
  // last change.
  void setQuery(const std::string& query);
  void saveLink();
  void refreshPage(const SavedPage& page);
  void moveToTrash(const SavedPage& page);
  void copyLink(const SavedPage& page);
  // The page with this id from the list becomes the shown one; none clears the selection.
  void select(const std::optional<std::string>& id);
  void openPendingPage();
  // Run after every finished load in the reader: finds the pending highlight once.
  void applyPendingHighlight();
  // A dropped URL: a web link is saved, a file handed to the app's file import.
  void handleDrop(const QUrl& url);
  // Whether a list or search job is still out.
  bool isBusy() const { return listing_ || searching_; }

 signals:
  void pagesChanged();
  void showAddChanged(bool shown);
  // A list or search job finished.
  void settled();

 private:
  void startCapture(std::function<SavedPage(PageService&, std::stop_token)> work, bool isSave);

  AppModel& model_;
  Hooks hooks_;
  std::vector<SavedPage> pages_;
  bool showAdd_ = false;
  QTimer* debounce_;
  BackgroundTask listTask_;
  BackgroundTask searchTask_;
  bool listing_ = false;
  bool searching_ = false;
};

}  // namespace lh

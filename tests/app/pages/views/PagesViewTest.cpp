// The Saved Pages screen on the offscreen platform: a page captured from a loopback server is
// read from its file once the server is gone, a saved file's scripts do not run and reach
// nothing, and the list, search and save form follow the screen's state.

#include "app/pages/PagesView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>

#include "app/pages/PagesBody.h"
#include "app/pages/PagesScreen.h"
#include "app/reference/WebView.h"
#include "app/shell/AppModel.h"
#include "app/shell/SmallViews.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/core/pages/PageSite.h"

namespace lh {
namespace {

// Handles pending Qt events for about 20 ms at most before each check, because loading, layout and
// captures only advance through the event loop. The long default timeout matters only on failure;
// a condition that holds ends the wait.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return test::waitUntil(
      [&] {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
      },
      timeout);
}

// Builds the whole view over a fresh library. The tests act through the view's widgets or its body
// and then look at what is visible.
class PagesViewTest : public ::testing::Test {
 protected:
  PagesViewTest() : model(*settings, test::freePorts()) {
    model.openLibrary(folder.path() / "Library");
    view = std::make_unique<PagesView>(model);
    view->resize(1100, 700);
    // isVisible() is true only when all parents are shown too, so without this every shows() check
    // would be false.
    view->show();
  }
  // Looks up a child by object name and type; the result is null when either does not match, so
  // callers that dereference it rely on the widget existing.
  template <class T>
  T* find(const char* name) {
    return view->findChild<T*>(QLatin1String(name));
  }
  bool shows(const char* name) {
    auto* widget = find<QWidget>(name);
    return widget != nullptr && widget->isVisible();
  }
  // The reader's view once it has finished loading the shown page.
  WebView* loadedReader() {
    // Fetched anew on each pass, since the view may have no reader until a page is selected. After
    // a timeout it can still be null, which is why callers assert on it before use.
    WebView* web = nullptr;
    EXPECT_TRUE(eventually([&] {
      web = view->webView();
      return web != nullptr && web->shownURL().has_value() && !web->isLoading();
    }));
    return web;
  }

  test::TempDir folder;
  test::TestSettings settings;
  AppModel model;
  std::unique_ptr<PagesView> view;
};

TEST_F(PagesViewTest, ACapturedPageReadsFromItsFileWithTheServerGone) {
  std::string url;
  {
    test::PageSite site;
    // Refers to a stylesheet and an image by relative address, so the capture has more to fetch
    // than the page itself.
    site.addFile("guide.html",
                 "<html><head><title>Guide</title><link rel=stylesheet href=site.css></head>"
                 "<body><p>Purify water before drinking.</p><img src=dot.png></body></html>");
    url = site.file("guide.html");
    model.pagesScreen().setNewURL(url);
    view->body().saveLink();
    ASSERT_TRUE(eventually([&] { return model.pagesScreen().selected().has_value() &&
                                        !model.pagesScreen().capturing(); }));
  }  // the server stops here
  WebView* web = loadedReader();
  ASSERT_NE(web, nullptr);
  // Proves that the reader shows the saved file and not the web address it came from.
  EXPECT_EQ(web->shownURL()->toLocalFile().toStdString(),
            model.pageService()->fileURL(*model.pagesScreen().selected()).string());
  EXPECT_EQ(web->page()->title(), "Guide");
  EXPECT_TRUE(shows("pageList"));
  EXPECT_TRUE(shows("pageReader"));
  EXPECT_EQ(find<QLabel>("pagesTitle")->text(), "Guide");
  EXPECT_EQ(find<QLabel>("pagesSubtitle")->text(), "1 pages · stored offline");
}

// Leaves the reader's picture in the test build (pages-reader-ghostscript.png) for a look.
TEST_F(PagesViewTest, TheGhostscriptManualShowsFromItsFileWithTheServerGone) {
  const auto tree = test::siteFixtures();
  // The fixtures are fetched separately, so a checkout without them skips this test instead of
  // failing.
  if (tree.empty()) GTEST_SKIP() << "run scripts/setup.sh to fetch the real-site fixtures";
  {
    const test::StaticSiteServer server(tree);
    model.pagesScreen().setNewURL(server.url("/doc/ghostscript/html/Use.html"));
    view->body().saveLink();
    ASSERT_TRUE(eventually([&] { return model.pagesScreen().selected().has_value() &&
                                        !model.pagesScreen().capturing(); }));
  }
  WebView* web = loadedReader();
  ASSERT_NE(web, nullptr);
  EXPECT_TRUE(web->page()->title().contains("Ghostscript"));
  QImage picture;
  // Only a non-null picture is required; what it shows is left to the person looking at it.
  ASSERT_TRUE(eventually([&] {
    picture = view->grab().toImage();
    return !picture.isNull();
  }));
  picture.save(QString::fromStdString((test::testBinaryDir() / "pages-reader-ghostscript.png").string()));
}

TEST_F(PagesViewTest, AnImportedPagesScriptDoesNotRunAndItsRequestsReachNothing) {
  QTcpServer listener;
  // No port is given, so the system picks a free one; the addresses below can be built only after
  // this call.
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
  int connections = 0;
  QObject::connect(&listener, &QTcpServer::newConnection, [&] {
    // One signal can stand for several waiting connections, so the loop drains the queue to count
    // each of them.
    while (QTcpSocket* socket = listener.nextPendingConnection()) {
      ++connections;
      socket->close();
    }
  });
  const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(listener.serverPort());
  const auto file = model.layout()->pagesFolder() / "imported.html";
  // Tries four routes to the listener: a script's fetch, a stylesheet, an image and a frame. The
  // script also changes the title, which makes its running visible even if its request were
  // blocked.
  test::writeFile(file, ("<html><head><title>Imported</title>"
                         "<script>document.title = 'ran'; fetch('" + origin + "/script');</script>"
                         "<link rel=stylesheet href='" + origin + "/sheet.css'></head>"
                         "<body><p>Kept page.</p><img src='" + origin + "/image.png'>"
                         "<iframe src='" + origin + "/frame'></iframe></body></html>")
                            .toStdString());
  const std::string id = model.pageService()->importHTMLFile(file, std::nullopt, std::nullopt,
                                                             std::chrono::system_clock::now());
  // Opens the page through the pending id, the same route as a link from elsewhere in the app.
  model.setPendingPageId(id);
  WebView* web = loadedReader();
  ASSERT_NE(web, nullptr);
  // Had the script run, the title would be "ran".
  EXPECT_EQ(web->page()->title(), "Imported");
  // Connections are reported through the event loop, so pending ones must be delivered before a
  // count of zero means anything.
  QApplication::processEvents();
  EXPECT_EQ(connections, 0);
}

TEST_F(PagesViewTest, TheListSearchAndSaveFormFollowTheState) {
  // Nothing saved: one empty state across the screen, not a second one beside it.
  ASSERT_TRUE(eventually([&] { return shows("noSavedPages"); }));
  EXPECT_FALSE(shows("choosePage"));
  // At the fixture's width of 1100 the empty state must be wider than 825, which leaves no room
  // for a second pane of any use.
  EXPECT_GT(find<QWidget>("noSavedPages")->width(), view->width() * 3 / 4);
  // With no page selected there is nothing to refresh; the button is enabled once the save below
  // selects one.
  EXPECT_FALSE(find<QToolButton>("refreshPageButton")->isEnabled());

  test::PageSite site;
  site.addFile("a.html", "<title>Knots</title><p>A bowline makes a fixed loop.</p>");
  model.pagesScreen().setNewURL(site.file("a.html"));
  view->body().saveLink();
  ASSERT_TRUE(eventually([&] { return shows("pageList") && !model.pagesScreen().capturing(); }));
  EXPECT_TRUE(find<QToolButton>("refreshPageButton")->isEnabled());
  EXPECT_TRUE(shows("pageReader"));
  // Under half the width, 550 of 1100, so the reader keeps the larger share.
  EXPECT_LT(find<QListView>("pageList")->width(), view->width() / 2);

  // Real key events go through the field's own signals, so this also covers its link to the query.
  QTest::keyClicks(find<QLineEdit>("pagesSearch"), "bowl");
  ASSERT_TRUE(eventually([&] { return shows("hitList") && !shows("noMatches"); }));
  find<QLineEdit>("pagesSearch")->clear();
  // Empties the state's query along with the field, so the list's return does not hang on the
  // field's signal alone.
  model.pagesScreen().setQuery("");
  ASSERT_TRUE(eventually([&] { return shows("pageList"); }));

  find<QToolButton>("savePageButton")->click();
  ASSERT_TRUE(eventually([&] { return view->saveForm()->isVisible(); }));
  auto* field = view->saveForm()->findChild<QLineEdit*>(QStringLiteral("linkField"));
  auto* save = view->saveForm()->findChild<QPushButton*>(QStringLiteral("confirmSave"));
  // Removes whatever the form may have filled in, so that the blank is the whole text.
  field->clear();
  QTest::keyClicks(field, " ");
  EXPECT_TRUE(save->isEnabled());  // a text of blanks enables Save; Save then refuses it
  view->saveForm()->hide();
  // Hiding the form directly must also reset the body's flag, or the two would disagree about
  // whether it is open.
  EXPECT_FALSE(view->body().showAdd());
}

// A failed refresh leaves its message on the page's row: in a list pane of the narrowest width
// it wraps below the date and size instead of being cut, and its tooltip holds it whole.
TEST_F(PagesViewTest, AFailedRefreshShowsItsWholeMessageOnThePagesRow) {
  test::PageSite site;
  site.addFile("a.html", "<title>Knots</title><p>A bowline makes a fixed loop.</p>");
  model.pagesScreen().setNewURL(site.file("a.html"));
  view->body().saveLink();
  ASSERT_TRUE(eventually([&] { return shows("pageList") && !model.pagesScreen().capturing(); }));
  // The page is already stored, so the refresh gets a 404 while its row stays in the list to carry
  // the message.
  site.removeFile("a.html");
  view->body().refreshPage(*model.pagesScreen().selected());
  // The error is dereferenced below, so the wait must cover it and not just the end of the
  // capture.
  ASSERT_TRUE(eventually([&] {
    return !model.pagesScreen().capturing() && !view->body().pages().empty() &&
           view->body().pages().front().lastError.has_value();
  }));
  const QString error = QString::fromStdString(*view->body().pages().front().lastError);
  ASSERT_FALSE(error.isEmpty());

  auto* list = find<QListView>("pageList");
  list->resize(260, list->height());
  // Lets the resize reach the viewport, whose width the expected height is measured from.
  QApplication::processEvents();
  const QModelIndex row = list->model()->index(0, 0);
  EXPECT_TRUE(list->model()->data(row, Qt::ToolTipRole).toString().contains(error));

  // The row is tall enough for the message wrapped to the pane's width, on lines of its own.
  QStyleOptionViewItem option;
  // The delegate is asked directly, outside painting, so the option needs the list's font, palette
  // and state filled in by hand.
  option.initFrom(list);
  option.widget = list;
  const int height = list->itemDelegate()->sizeHint(option, row).height();
  const QFontMetrics caption(textFont(TextStyle::caption));
  // The height of 10000 is just ample room, so only the viewport's width limits the text. Wrapping
  // anywhere lets a long unbroken word, such as an address, continue on the next line.
  const QRect wrapped = caption.boundingRect(QRect(0, 0, list->viewport()->width(), 10000),
                                             Qt::TextWordWrap | Qt::TextWrapAnywhere, error);
  const QFontMetrics headline(textFont(TextStyle::headline));
  // The row must hold a headline, three caption lines and the whole wrapped message. With a
  // headline of 16, captions of 12 and a message wrapped to two lines (24), that is 16 + 36 + 24 =
  // 76; a row that cut the message to one line would reach only 64 and fail.
  EXPECT_GE(height, headline.height() + 3 * caption.height() + wrapped.height()) << height;
}

}  // namespace
}  // namespace lh

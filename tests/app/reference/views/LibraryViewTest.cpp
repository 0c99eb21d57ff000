// The Reference screen and its sandboxed web view on the offscreen platform, over the real
// kiwix-serve serving the test books: searching, opening, find, text size, PDF, copy link,
// history, links followed and refused, requests to another loopback server refused, a view
// whose blocking cannot be set up showing nothing, an article whose server never answers timing
// out, and the damaged book's "Updates" button opening the library updates sheet.

#include "app/reference/LibraryView.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEnginePage>

#include "app/reference/LibraryScreen.h"
#include "app/reference/ReaderViews.h"
#include "app/reference/ReferenceReaderState.h"
#include "app/reference/RuleListCache.h"
#include "app/reference/WebView.h"
#include "app/shell/AppModel.h"
#include "app/shell/SmallViews.h"
#include "core/reference/KiwixServeService.h"
#include "tests/app/care/EmulatorTestSupport.h"
#include "tests/app/reference/ReaderTestModel.h"
#include "tests/fixtures/HelperBinFolder.h"
#include "tests/fixtures/TestZims.h"
#include "tests/support/PageScript.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

// Drives a real LibraryView, and bare WebViews, and checks both what reaches the screen and what
// reaches the network. The base fixture opens a library whose server must be running; the derived
// one adds a shown view on the same model, so a test can change the model and watch the view
// follow. Loads, searches and scripts finish later, so most steps are an action followed by
// eventually(), which pumps the Qt event loop until a condition holds or the time is up. The small
// loopback servers live on that same loop and progress only while it is pumped.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return test::waitUntil(
      [&] {
        // The test holds the thread, so no page signal, timer or server connection is delivered
        // unless events are run here, for at most 20 ms before each look at the condition.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
      },
      timeout);
}

// Runs `script` in the page and returns its result.
QVariant evaluate(QWebEnginePage* page, const QString& script) {
  // When the script gives no result the test is marked failed but goes on, and the caller gets an
  // invalid QVariant. Its toInt() is 0, so a wait for a non-zero count keeps waiting instead of
  // passing by accident.
  const auto result = test::runInPage(*page, script, std::chrono::seconds(30));
  EXPECT_TRUE(result) << script.toStdString();
  return result.value_or(QVariant());
}

// A loopback HTTP server that only counts the connections it receives: the sandbox must leave
// it with none.
class CountingServer {
 public:
  // The loop empties the queue each time the signal comes, so the count covers every connection
  // accepted up to then.
  CountingServer() {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        // Written without reading the request, since only the connection matters. Content-Length 2
        // matches the body "ok", and the close ends the exchange, so a client that does get
        // through is not left hanging.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        socket->disconnectFromHost();
      }
    });
    // No port is given, so the system picks a free one and url() reads it back. Same address but
    // another port than kiwix-serve makes this server a different origin.
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
  }
  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }
  int connections() const { return connections_; }

 private:
  QTcpServer server_;
  int connections_ = 0;
};

// A loopback server that accepts every connection and never answers a byte.
class UnansweringServer {
 public:
  UnansweringServer() {
    // Taking a connection off the queue is what makes it count. Nothing is written or closed, so
    // the client sees an open connection and goes on waiting for an answer.
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) held_.push_back(socket);
    });
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
    // Read after listen(), because the port is 0 before it.
    base_ = QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()).toStdString();
  }
  const std::string& base() const { return base_; }
  int connections() const { return static_cast<int>(held_.size()); }

 private:
  QTcpServer server_;
  std::vector<QTcpSocket*> held_;  // children of the server, open until it goes
  std::string base_;
};

// A double of the reference engine whose articles live on the unanswering server: the real
// kiwix-serve cannot be made to hang. Only the addresses are used.
class UnansweringEngineDouble final : public ReferenceLibraryService {
 public:
  // Copies the address, which is fixed once the server listens. The server must therefore be built
  // first and stay alive while addresses made here are loaded.
  explicit UnansweringEngineDouble(const UnansweringServer& server) : base_(server.base()) {}
  bool isRunning() const override { return true; }
  std::string engineDescription() const override { return "unanswering double"; }
  void start(const std::vector<std::filesystem::path>&, std::stop_token) override {}
  void stop() override {}
  std::vector<ReferenceBook> books(std::stop_token) override { return {}; }
  std::vector<ReferenceHit> search(std::string_view, const std::optional<std::vector<std::string>>&,
                                   int, std::stop_token) override {
    return {};
  }
  std::string articleText(std::string_view, std::string_view, std::stop_token) override {
    return {};
  }
  std::string articleURL(std::string_view book, std::string_view path) const override {
    return base_ + std::string(book) + "/" + std::string(path);
  }
  std::string mainPageURL(std::string_view book) const override {
    return base_ + std::string(book) + "/";
  }
  std::string baseURL() const override { return base_; }

 private:
  std::string base_;
};

// Answers every request with one unsigned catalogue listing nothing: the update check of a
// self-hosted address then succeeds with nothing to download.
class CatalogueServer {
 public:
  CatalogueServer() {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // The socket is also the context object, so the handler is disconnected when the socket
        // goes and the captured pointer is not used after that.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
          // Answers once a chunk holds the blank line that ends the request headers. Earlier
          // chunks are read and dropped, since the answer does not depend on what was asked.
          if (!socket->readAll().contains("\r\n\r\n")) return;
          const QByteArray body = R"({"version":"2026.12","publishedAt":"2026-12-01T00:00:00Z",)"
                                  R"("catalogueVersion":"c-1","artefacts":[]})";
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
          socket->disconnectFromHost();
        });
      }
    });
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
  }
  std::string base() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()).toStdString();
  }

 private:
  QTcpServer server_;
};

// Base for tests that need a served library but build their own view. LibraryViewTest extends it
// with a ready one.
class ReaderWebTest : public testing::Test {
 protected:
  // Chromium takes its flags when the engine starts, so they have to be in place before the first
  // page exists. LibraryViewTest inherits this function, so it runs once for each of the two
  // suites.
  static void SetUpTestSuite() { WebSandbox::addChromiumFlags(); }

  // A failed assertion leaves only this function: the derived SetUp would still go on to build its
  // view, but gtest then skips the test body.
  void SetUp() override {
    ASSERT_TRUE(model_.openLibraryWithTestBooks());
    ASSERT_TRUE(model_->kiwixState().isRunning());
  }

  QUrl articleURL(const std::string& book, const std::string& path) const {
    return QUrl(QString::fromStdString(model_->kiwix().articleURL(book, path)));
  }
  QUrl base() const { return QUrl(QString::fromStdString(model_->kiwix().baseURL())); }

  // Declared before model_, so it is built first and destroyed last, and the folder is there for
  // as long as the model may need the helper in it.
  test::BinFolder bin_{test::onSearchPath("kiwix-serve")};
  test::ReaderTestModel model_;
};

class LibraryViewTest : public ReaderWebTest {
 protected:
  void SetUp() override {
    ReaderWebTest::SetUp();
    view_ = std::make_unique<LibraryView>(*model_);
    // The lists need a laid-out viewport, because clicks are aimed at the rectangles of their
    // rows.
    view_->resize(1100, 760);
    // isVisible() is true only when the widget and all its parents are shown, so the visibility
    // checks depend on this call.
    view_->show();
  }
  // The view was built on model_, so it goes first; TearDown runs before the fixture's members are
  // destroyed.
  void TearDown() override { view_.reset(); }

  LibraryScreen& screen() const { return model_->libraryScreen(); }
  // Asks the view again on each call instead of keeping a pointer, because the pane drops its web
  // view when the library stops. Null is therefore a legal result, and callers either check it or
  // know that a page is up.
  WebView* web() const {
    WebView* view = view_->webView();
    if (view) {
      EXPECT_EQ(view->objectName(), QStringLiteral("articleWebView"));
    }
    return view;
  }
  // Looks the action up by object name and gives null for an unknown one. The tests use the result
  // directly, so the names must match those set in the view exactly.
  QAction* action(const char* name) const {
    return view_->findChild<QAction*>(QString::fromLatin1(name));
  }
  // Leaves the fragment out on both sides, so a page at Shock.html#signs still counts as
  // Shock.html. It is false while there is no web view or no shown address, which makes it usable
  // as an eventually() condition during a load.
  bool shows(const QUrl& url) const {
    return web() && web()->shownURL() &&
           web()->shownURL()->adjusted(QUrl::RemoveFragment) == url.adjusted(QUrl::RemoveFragment);
  }
  // Sends a real mouse click at the place where the row is drawn, so the list's own mouse handling
  // runs. The first row with the title wins; a missing title fails the test without ending it.
  void clickRow(QListView* list, const QString& title) {
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      const QModelIndex index = list->model()->index(row, 0);
      if (index.data().toString() != title) continue;
      // The rectangle of a row outside the visible part lies outside the viewport, so without
      // scrolling first the click would miss it.
      list->scrollTo(index);
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
      return;
    }
    ADD_FAILURE() << "no row " << title.toStdString();
  }
  // Searches "bleeding" as a user types it and opens the field guide's article.
  QUrl openSevereBleeding() {
    auto* field = view_->findChild<QLineEdit*>(QStringLiteral("referenceSearchField"));
    auto* hits = view_->findChild<QListView*>(QStringLiteral("referenceHitList"));
    QTest::keyClicks(field, QStringLiteral("bleeding"));
    // Hits arrive later, and may first be those of a shorter prefix such as "blee", so the wait is
    // for the wanted title and not for a non-empty list. No Return is pressed: typing alone has to
    // start the search.
    EXPECT_TRUE(eventually([&] {
      return hits->isVisible() && !hits->model()
                                       ->match(hits->model()->index(0, 0), Qt::DisplayRole,
                                               QStringLiteral("Severe bleeding"))
                                       .isEmpty();
    }));
    clickRow(hits, QStringLiteral("Severe bleeding"));
    // The path is taken from the screen's hits, because the address to wait for is built from it
    // and the row was matched by its title alone.
    const auto& found = screen().hits();
    const auto hit = std::find_if(found.begin(), found.end(), [](const ReferenceHit& h) {
      return h.title == "Severe bleeding";
    });
    EXPECT_NE(hit, found.end());
    // Kept for tests that name the same article again later. If the hit is missing the test has
    // already failed, and the empty path only avoids reading past the end.
    bleedingPath_ = hit == found.end() ? "" : hit->path;
    const QUrl url = articleURL("fieldguide", bleedingPath_);
    EXPECT_TRUE(eventually([&] { return shows(url); }));
    return url;
  }

  std::unique_ptr<LibraryView> view_;
  std::string bleedingPath_;
};

TEST_F(LibraryViewTest, SearchOpensTheArticleWithFindTextSizePdfLinkAndHistory) {
  const QUrl article = openSevereBleeding();
  EXPECT_EQ(screen().articleTitle(), "Severe bleeding");
  EXPECT_EQ(web()->page()->title(), QStringLiteral("Severe bleeding"));

  // Find in the article.
  action("actionFindInArticle")->trigger();
  auto* findBar = view_->findChild<QWidget*>(QStringLiteral("findBar"));
  ASSERT_TRUE(findBar->isVisible());
  // The search result comes later as a signal, so the spy is set up before Return is pressed; one
  // created afterwards could miss it.
  QSignalSpy found(web(), &WebView::findFinished);
  auto* findField = view_->findChild<QLineEdit*>(QStringLiteral("findField"));
  QTest::keyClicks(findField, QStringLiteral("pressure"));
  QTest::keyClick(findField, Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return found.size() == 1; }));
  EXPECT_GT(found[0][0].toInt(), 0);

  // Text size, bounded at 0.6 and 2.0.
  action("actionLarger")->trigger();
  // One press takes the factor from 1.0 to 1.1. The small tolerance allows for the rounding of
  // floating-point numbers.
  EXPECT_NEAR(web()->page()->zoomFactor(), 1.1, 1e-9);
  // More presses than the range allows: in steps of 0.1, eight of them would take 1.1 down to 0.3,
  // so 0.6 shows that the lower bound holds.
  for (int i = 0; i < 8; ++i) action("actionSmaller")->trigger();
  EXPECT_NEAR(web()->page()->zoomFactor(), 0.6, 1e-9);
  // In steps of 0.1, fourteen presses lead from 0.6 to 2.0; the remaining six must change nothing.
  for (int i = 0; i < 20; ++i) action("actionLarger")->trigger();
  EXPECT_NEAR(web()->page()->zoomFactor(), 2.0, 1e-9);
  action("actionActualSize")->trigger();
  EXPECT_NEAR(web()->page()->zoomFactor(), 1.0, 1e-9);

  // Printed as a PDF file.
  test::TempDir folder;
  const QString pdf = QString::fromStdString((folder / "article.pdf").string());
  // Printing ends with a signal whose second argument tells whether it succeeded. The file is read
  // only after that, since printToPdf() returns before the work is done.
  QSignalSpy printed(web(), &WebView::pdfPrinted);
  web()->printToPdf(pdf);
  ASSERT_TRUE(eventually([&] { return printed.size() == 1; }));
  EXPECT_TRUE(printed[0][1].toBool());
  EXPECT_TRUE(test::readFile(pdf.toStdString()).starts_with("%PDF-"));

  // Copy Link puts the article's address on the clipboard.
  action("actionCopyLink")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), article.toString());

  // Another article's link is followed; back and forward move through the history.
  evaluate(web()->page(),
           QStringLiteral("document.querySelector('a[href=\"Shock.html\"]').click()"));
  // The link is relative, so only the last segment of the article's path is replaced, just as the
  // page does it when the link is clicked.
  const QUrl shock = article.resolved(QUrl(QStringLiteral("Shock.html")));
  ASSERT_TRUE(eventually([&] { return shows(shock); }));
  // The title has a wait of its own, because the page reports it separately from the address.
  ASSERT_TRUE(eventually([&] { return screen().articleTitle() == "Shock"; }));
  EXPECT_TRUE(action("actionBack")->isEnabled());
  // The article was reached by a link inside the page and not through the list, so Copy Link has
  // to follow what the page shows.
  action("actionCopyLink")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), shock.toString());
  action("actionBack")->trigger();
  ASSERT_TRUE(eventually([&] { return shows(article); }));
  // Forward gets a wait apart from the address, as the two need not change in the same turn of the
  // event loop.
  ASSERT_TRUE(eventually([&] { return action("actionForward")->isEnabled(); }));
  action("actionForward")->trigger();
  ASSERT_TRUE(eventually([&] { return shows(shock); }));
}

TEST_F(LibraryViewTest, OtherSitesAndOtherLoopbackServersAreRefused) {
  openSevereBleeding();
  CountingServer other;
  QSignalSpy refused(web(), &WebView::navigationRefused);
  // kiwix-serve turns a clicked outside link into a page of its own that says the link is
  // outside the library; the view itself refuses every address off the local server.
  const QString go = QStringLiteral("window.location.assign('%1')");
  // A navigation started by script, with no click involved. It must end as a refusal that names
  // the full address asked for.
  evaluate(web()->page(), go.arg(QStringLiteral("https://example.com/")));
  ASSERT_TRUE(eventually([&] { return refused.size() == 1; }));
  EXPECT_EQ(refused[0][0].toUrl(), QUrl(QStringLiteral("https://example.com/")));
  evaluate(web()->page(), go.arg(other.url(QStringLiteral("/page.html"))));
  ASSERT_TRUE(eventually([&] { return refused.size() == 2; }));
  EXPECT_EQ(refused[1][0].toUrl(), QUrl(other.url(QStringLiteral("/page.html"))));
  const QString click = QStringLiteral(
      "(() => { const a = document.createElement('a'); a.href = 'https://example.com/'; "
      "document.body.appendChild(a); a.click(); })()");
  // The added anchor is clicked inside the page, so the page's own handling of outside links takes
  // it. The address then stays on the library's host and port, with the outside site only named
  // within it, and the count of refusals remains at two.
  evaluate(web()->page(), click);
  ASSERT_TRUE(eventually([&] {
    return web()->shownURL() && web()->shownURL()->host() == QStringLiteral("127.0.0.1") &&
           web()->shownURL()->port() == model_->kiwix().port() &&
           web()->shownURL()->toString().contains(QStringLiteral("example.com"));
  })) << "kiwix-serve's own page for outside links";
  EXPECT_EQ(refused.size(), 2);

  // An image, a fetch and a web socket to the other server each end in an error; a fetch of
  // the article's own server is answered.
  const QString probes = QStringLiteral(
      "window.failed = 0; window.own = 0;"
      "const image = new Image(); image.onerror = () => window.failed++; image.src = '%1';"
      "fetch('%2').then(() => {}, () => window.failed++);"
      "const socket = new WebSocket('%3'); socket.onerror = () => window.failed++;"
      "fetch('/').then(answer => window.own = answer.status);");
  const QString socketURL =
      other.url(QStringLiteral("/socket")).replace(QStringLiteral("http:"), QStringLiteral("ws:"));
  // The three-argument arg() fills %1, %2 and %3 in a single pass, so a percent sign in one
  // address could not be taken for a later placeholder.
  evaluate(web()->page(), probes.arg(other.url(QStringLiteral("/probe.png")),
                                     other.url(QStringLiteral("/fetch")), socketURL));
  // Each look at the condition runs two scripts in the page. The 200 from the article's own server
  // shows that requests work from this page at all, so the three failures are not those of a dead
  // page.
  ASSERT_TRUE(eventually([&] {
    return evaluate(web()->page(), QStringLiteral("window.failed")).toInt() == 3 &&
           evaluate(web()->page(), QStringLiteral("window.own")).toInt() == 200;
  }));
  // The errors alone would not prove the blocking: "ok" is neither an image nor a web socket
  // handshake, and a page may not read another origin's plain answer. Only the count of zero tells
  // a blocked request from a failed one.
  EXPECT_EQ(other.connections(), 0);
}

TEST_F(LibraryViewTest, ACitationOfTheArticleShownHighlightsWithoutReloading) {
  const QUrl article = openSevereBleeding();
  QSignalSpy found(web(), &WebView::findFinished);
  // Catches a navigation if the citation causes one; it is created after the article has opened,
  // so that first load is not counted.
  QSignalSpy reported(web(), &WebView::navigationReported);
  // Names the article that is already on screen, so the view has nothing to load and only the
  // highlight is left to do.
  model_->setPendingArticle(PendingArticle{"fieldguide", bleedingPath_});
  model_->setPendingHighlight("pressure");
  ASSERT_TRUE(eventually([&] { return found.size() == 1; }));
  EXPECT_GT(found[0][0].toInt(), 0);
  EXPECT_EQ(reported.size(), 0);
  // The view takes the request out of the model once it is served; left there, it could be applied
  // to a later article too.
  EXPECT_FALSE(model_->pendingHighlight());
  EXPECT_TRUE(shows(article));
}

TEST_F(LibraryViewTest, TheArticleWaitsWhileTheLibraryIsNotRunning) {
  const QUrl article = openSevereBleeding();
  auto* empty = view_->findChild<EmptyState*>(QStringLiteral("readerEmptyState"));
  // The books leave the library's folder: the sync stops serving them.
  const auto aside = model_.zimFolder().parent_path() / "aside";
  std::filesystem::rename(model_.zimFolder(), aside);
  // An empty folder takes the old one's place, so the sync finds a library without books and not a
  // missing folder.
  std::filesystem::create_directory(model_.zimFolder());
  ASSERT_TRUE(model_.syncBooks());
  ASSERT_EQ(model_->kiwixState(), ManagedProcess::State::stopped());
  // The web view is removed, not just hidden, so web() has to become null.
  ASSERT_TRUE(eventually([&] { return web() == nullptr; }));
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->title(), QStringLiteral("Reference library not running"));
  EXPECT_EQ(empty->message(), QStringLiteral("Stopped"));
  // The screen still holds the chosen article although no page is shown, and its link can still be
  // copied.
  EXPECT_TRUE(action("actionCopyLink")->isEnabled());

  // They come back: the article shows again.
  std::filesystem::remove(model_.zimFolder());
  std::filesystem::rename(aside, model_.zimFolder());
  ASSERT_TRUE(model_.syncBooks());
  ASSERT_TRUE(model_->kiwixState().isRunning());
  // Nothing opens the article again here; the view does so from the article the screen kept. The
  // address compared was built before the stop, so the server also has to return on the same port.
  ASSERT_TRUE(eventually([&] { return shows(article); }));
}

// The web engine gives a load no time-out of its own: an article whose server accepts the
// connection and never answers must not leave the pane blank for ever.
TEST_F(ReaderWebTest, AnArticleWhoseServerNeverAnswersShowsItsTimeOut) {
  UnansweringServer silent;
  UnansweringEngineDouble engine(silent);
  // The model gives the view its state and the double gives it the addresses. The view is declared
  // last, so it is destroyed before the engine and the server it loads from.
  LibraryView view(*model_, engine);
  // Long enough for a busy machine's engine to reach the server before the view gives up.
  view.setLoadTimeout(std::chrono::seconds(3));
  view.resize(1100, 760);
  view.show();
  auto* loading = view.findChild<QProgressBar*>(QStringLiteral("articleLoading"));
  auto* empty = view.findChild<EmptyState*>(QStringLiteral("readerEmptyState"));
  // The title is checked as well, because the same widget carries other messages, such as
  // "Reference library not running".
  const auto timedOut = [&] {
    return empty->isVisible() && empty->title() == QStringLiteral("Timed out");
  };

  view.state().openArticle("fieldguide", "A/Severe_bleeding", "Severe bleeding");
  ASSERT_TRUE(eventually([&] { return loading->isVisible(); }));
  ASSERT_TRUE(eventually(timedOut));
  EXPECT_EQ(empty->message(),
            QStringLiteral("The server did not respond in time. Try again in a moment."));
  EXPECT_FALSE(loading->isVisible());
  // At least one, not exactly one, since a browser engine may open more than one connection to a
  // server.
  EXPECT_GE(silent.connections(), 1) << "the load reached the server and waited for it";

  // Opening the article again tries again, and times out again.
  view.state().openArticle("fieldguide", "A/Severe_bleeding", "Severe bleeding");
  // The old message has to disappear first. Without this wait the next one would be met at once by
  // the message left from the first attempt, and the second time-out would not be tested.
  ASSERT_TRUE(eventually([&] { return !empty->isVisible() && loading->isVisible(); }));
  ASSERT_TRUE(eventually(timedOut));
}

// The damaged book's "Updates" runs the library update check the user asked for, whose result
// has the app model present the library updates sheet (the main window shows it while
// showUpdateSheet holds).
TEST_F(LibraryViewTest, TheDamagedBooksUpdatesButtonOpensTheLibraryUpdatesSheet) {
  CatalogueServer catalogue;
  // Set before the button is pressed, so that the check finds the local catalogue. The final 1
  // replaces a value the environment may already hold.
  ASSERT_EQ(::setenv("LARKSPURHOLD_UPDATES_URL", catalogue.base().c_str(), 1), 0);
  std::filesystem::copy_file(test::TestZims::damaged("bad-magic.zim"),
                             model_.zimFolder() / "bad-magic.zim");
  // The file was copied in after the library had been opened, so only a new sync brings it into
  // the list of damaged books.
  ASSERT_TRUE(model_.syncBooks());
  ASSERT_FALSE(model_->damagedBooks().empty());
  auto* books = view_->findChild<QListView*>(QStringLiteral("referenceBookList"));
  ASSERT_TRUE(eventually([&] { return books->isVisible(); }));
  // Row 0 is the header of the damaged section, so the broken book stands at row 1. The kind is
  // checked next, because the click depends on it.
  const QModelIndex damaged = books->model()->index(1, 0);
  ASSERT_EQ(static_cast<ReaderRowKind>(damaged.data(RowKindRole).toInt()), ReaderRowKind::damaged);
  ASSERT_FALSE(model_->showUpdateSheet());

  // The button is drawn by the delegate and is no widget of its own, so findChild() cannot reach
  // it. Its rectangle is worked out from the list's font and the row's rectangle, and the click
  // goes to the viewport at that point.
  QStyleOptionViewItem option;
  option.initFrom(books->viewport());
  option.font = books->font();
  const QRect button = ReaderRowDelegate::updatesButtonRect(option, books->visualRect(damaged));
  QTest::mouseClick(books->viewport(), Qt::LeftButton, {}, button.center());
  EXPECT_TRUE(eventually([&] { return model_->showUpdateSheet(); }));
  // The result is kept in the model for the sheet to show, and no banner is raised beside it.
  EXPECT_TRUE(model_->updateCheck().has_value());
  EXPECT_TRUE(model_->banners().empty());
  ::unsetenv("LARKSPURHOLD_UPDATES_URL");
}

// Uses no fixture: no library is opened and no server started, which is the state this message is
// for.
TEST(LibraryViewWithoutBooks, TheListOffersAnUpdateCheck) {
  test::ReaderTestModel model;
  LibraryView view(*model);
  view.resize(1100, 760);
  view.show();
  auto* books = view.findChild<QListView*>(QStringLiteral("referenceBookList"));
  // The view holds more than one EmptyState, so the one belonging to the list is picked by its
  // title.
  const auto states = view.findChildren<EmptyState*>();
  const auto noBooks = std::find_if(states.begin(), states.end(), [](EmptyState* state) {
    return state->title() == QStringLiteral("No reference books yet");
  });
  ASSERT_NE(noBooks, states.end());
  EXPECT_TRUE((*noBooks)->isVisible());
  EXPECT_FALSE(books->isVisible());
  EXPECT_TRUE((*noBooks)->actionButton()->isEnabled());
  EXPECT_EQ((*noBooks)->actionButton()->text(), QStringLiteral("Check for Updates"));
}

TEST(LibraryViewOnAnotherProcessor, ThePanelOffersTheEmulatorsFix) {
  // Each round builds a fresh model and view, because the installation in the first one changes
  // the model's state.
  for (const bool withPkexec : {true, false}) {
    SCOPED_TRACE(withPkexec ? "pkexec" : "no pkexec");
    test::ReaderTestModel model;
    LibraryView view(*model);
    view.resize(1100, 760);
    view.show();
    test::TempDir tools;
    // Created after the view is already shown, so the panel has to follow a change in the model
    // and cannot rely on what it read when it was built. No events are pumped before the checks
    // below, so the change has to arrive directly.
    test::ForeignHelperComputer computer(*model, tools / "PkexecDouble",
                                         withPkexec ? "installs" : "");
    auto* empty = view.findChild<EmptyState*>(QStringLiteral("readerEmptyState"));
    ASSERT_TRUE(model->rosettaMissing());
    EXPECT_EQ(empty->title(), QStringLiteral("Reference books need a processor emulator"));
    ASSERT_TRUE(empty->actionButton());
    EXPECT_TRUE(empty->actionButton()->isEnabled());
    // Without pkexec nothing can be installed from here, so the button copies the same command
    // that the message shows and the round ends.
    if (!withPkexec) {
      EXPECT_EQ(empty->actionButton()->text(), QStringLiteral("Copy Command"));
      EXPECT_TRUE(empty->message().contains("sudo apt-get install -y qemu-user-binfmt"));
      empty->actionButton()->click();
      EXPECT_EQ(QApplication::clipboard()->text(),
                QStringLiteral("sudo apt-get install -y qemu-user-binfmt"));
      continue;
    }
    EXPECT_EQ(empty->actionButton()->text(), QStringLiteral("Install Emulator…"));
    empty->actionButton()->click();
    // Checked straight after the click, with no events run in between: the button has to turn busy
    // within the click itself, so that a second press cannot start another installation.
    EXPECT_EQ(empty->actionButton()->text(), QStringLiteral("Installing…"));
    EXPECT_FALSE(empty->actionButton()->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] {
      QApplication::processEvents();
      return !model->installingRosetta();
    }));
    EXPECT_FALSE(model->rosettaMissing());
    // The panel may be hidden or show some other state afterwards; what matters is that the
    // emulator message is gone.
    EXPECT_TRUE(!empty->isVisible() ||
                empty->title() != QStringLiteral("Reference books need a processor emulator"));
  }
}

// --- The web view on its own -----------------------------------------------------------------

TEST_F(ReaderWebTest, TheFirstPageOfANewViewIsAlreadyBlocked) {
  CountingServer other;
  WebView view(WebViewMode::localServer(base()));
  view.resize(600, 400);
  view.show();
  // Asked before any event is run, so the blocking must be complete when the constructor returns
  // and not some time after the first load.
  ASSERT_TRUE(view.isSandboxed());
  QSignalSpy loaded(view.page(), &QWebEnginePage::loadFinished);
  // The base address makes the page count as one from the local server, so it is the image's own
  // target that decides whether it loads.
  view.page()->setHtml(QStringLiteral("<img id=probe src='%1' onerror='window.failed = 1'>")
                           .arg(other.url(QStringLiteral("/first.png"))),
                       base());
  ASSERT_TRUE(eventually([&] { return loaded.size() == 1; }));
  ASSERT_TRUE(eventually(
      [&] { return evaluate(view.page(), QStringLiteral("window.failed")).toInt() == 1; }));
  EXPECT_EQ(other.connections(), 0);
}

TEST_F(ReaderWebTest, AViewWhoseBlockingCannotBeSetUpShowsNothing) {
  CountingServer other;
  // A rule source that gives text no blocker can compile.
  RuleListCache brokenRules([](const std::optional<QUrl>&) { return QByteArray("[{"); });
  // The broken rule source is passed to this one view, and as it is declared earlier it outlives
  // the view.
  WebView view(WebViewMode::localServer(base()), brokenRules);
  view.resize(600, 400);
  view.show();
  // The view is still created, but it stays closed: each attempt below has to end without a page.
  EXPECT_FALSE(view.isSandboxed());
  QSignalSpy refused(&view, &WebView::navigationRefused);
  // An address on the permitted server, so the missing blocking is the only reason left for
  // showing nothing.
  view.setAddress(articleURL("fieldguide", "A/Shock.html"));
  EXPECT_TRUE(view.page()->url().isEmpty());
  // Even a load forced past the view's own checks is refused, by the page and the profile.
  view.page()->load(QUrl(other.url(QStringLiteral("/forced.html"))));
  ASSERT_TRUE(eventually([&] { return refused.size() == 1; }));
  // setHtml() brings its own content but is still treated as a navigation, so it adds the second
  // refusal, and the image inside it is never requested.
  view.page()->setHtml(QStringLiteral("<img src='%1'>").arg(other.url(QStringLiteral("/x.png"))),
                       base());
  ASSERT_TRUE(eventually([&] { return refused.size() == 2; }));
  EXPECT_EQ(other.connections(), 0);
  EXPECT_FALSE(view.shownURL());
}

TEST_F(ReaderWebTest, FileModeShowsOnlyTheGrantedFolderWithoutScripts) {
  test::TempDir root;
  // The script would change the title from "Saved" to "scripted", so the title reveals whether it
  // ran.
  test::writeFile(root / "pages" / "page.html",
                  "<title>Saved</title><script>document.title = 'scripted'</script><p>saved</p>");
  test::writeFile(root / "outside" / "secret.html", "<title>Secret</title>");
  const auto file = [&](const char* name) {
    return QUrl::fromLocalFile(QString::fromStdString((root / name).string()));
  };
  // Only "pages" is granted. "outside" lies next to it under the same root, so sharing a parent
  // folder must not be enough.
  WebView view(WebViewMode::localFile(
      WebSandbox::folderURL(QString::fromStdString((root / "pages").string()))));
  view.resize(600, 400);
  view.show();
  QSignalSpy titles(&view, &WebView::titleReported);
  view.setAddress(file("pages/page.html"));
  ASSERT_TRUE(eventually([&] { return view.shownURL() == file("pages/page.html"); }));
  // Exactly one title report: a script that had run would have added a second one.
  ASSERT_EQ(titles.size(), 1);
  EXPECT_EQ(titles[0][0].toString(), QStringLiteral("Saved"));
  QSignalSpy refused(&view, &WebView::navigationRefused);
  // Loads through the page and not through setAddress(), so the refusal cannot come from a check
  // made there.
  view.page()->load(file("outside/secret.html"));
  ASSERT_TRUE(eventually([&] { return refused.size() == 1; }));
  EXPECT_EQ(view.shownURL(), file("pages/page.html"));
}

// --- The book list ---------------------------------------------------------------------------

TEST(BookListModel, DamagedBooksFirstThenBooksByRoleWithTheirBadges) {
  const ZimBook guide{.name = "guide",
                      .fileName = "guide.zim",
                      .title = "Field Guide",
                      .description = "Procedures",
                      .articleCount = 12,
                      .sizeBytes = 1'200'000,
                      .role = BookRole::procedural,
                      .tier = ContentTier::core,
                      .updatedAt = "2021-06-01"};
  // Leaves out title, role, count and size on purpose: its row is expected to show the file name
  // as title, to have an empty meta line and to stand under the encyclopaedias.
  const ZimBook encyclopedia{
      .name = "enc", .fileName = "enc.zim", .tier = ContentTier::full, .updatedAt = "2024-01-15"};
  // Given in the opposite order to the expected rows, so the order must come from the sections and
  // not from the input.
  const std::vector<ZimBook> books{encyclopedia, guide};
  BookListModel model;
  model.setBooks(ReferenceReaderState::bookSections(books, true),
                 {{.file = "broken.zim", .reason = "The file is not a ZIM archive"}});

  // One expected row. "highlighted" is an index into "badges", with -1 for none, and is compared
  // for book rows only.
  struct Row {
    ReaderRowKind kind;
    QString title;
    QString detail;
    QString meta;
    QStringList badges;
    int highlighted;
    bool selectable;
  };
  // The dates are cut to the month, 2021-06-01 becoming "2021-06", and 1,200,000 bytes become "1.2
  // MB", so a megabyte is a million bytes here. The 2021 snapshot gets the highlighted pre-LLM
  // mark; the 2024 one does not.
  const Row rows[] = {
      {ReaderRowKind::header, "Damaged books (skipped)", "", "", {}, 0, false},
      {ReaderRowKind::damaged, "broken.zim", "The file is not a ZIM archive", "", {}, 0, false},
      {ReaderRowKind::header, "Field guides & manuals", "", "", {}, 0, false},
      {ReaderRowKind::book,
       "Field Guide",
       "Procedures",
       "12 articles · 1.2 MB",
       {"Snapshot 2021-06 · pre-LLM"},
       0,
       true},
      {ReaderRowKind::header, "Encyclopaedias", "", "", {}, 0, false},
      {ReaderRowKind::book, "enc.zim", "", "", {"Snapshot 2024-01", "Full text"}, -1, true},
  };
  ASSERT_EQ(model.rowCount(), static_cast<int>(std::size(rows)));
  for (int i = 0; i < model.rowCount(); ++i) {
    const QModelIndex index = model.index(i);
    const Row& row = rows[i];
    EXPECT_EQ(static_cast<ReaderRowKind>(index.data(RowKindRole).toInt()), row.kind) << i;
    EXPECT_EQ(index.data().toString(), row.title) << i;
    EXPECT_EQ(index.data(RowDetailRole).toString(), row.detail) << i;
    EXPECT_EQ(index.data(RowMetaRole).toString(), row.meta) << i;
    EXPECT_EQ(index.data(RowBadgesRole).toStringList(), row.badges) << i;
    if (row.kind == ReaderRowKind::book) {
      EXPECT_EQ(index.data(RowHighlightedBadgeRole).toInt(), row.highlighted) << i;
    }
    EXPECT_EQ(model.flags(index).testFlag(Qt::ItemIsSelectable), row.selectable) << i;
  }
  EXPECT_EQ(
      model.index(1).data(RowNoteRole).toString(),
      "Your other books keep working. Download this one again or restore it from your backup.");
  // Row numbers include headers and damaged files: 0 and 1 are the damaged section, 2 a header, 3
  // the Field Guide, 4 a header and 5 the encyclopaedia. A row that is no book gives nullopt, and
  // rowOf() searches by name, not by title.
  EXPECT_EQ(model.book(3), guide);
  EXPECT_EQ(model.book(1), std::nullopt);
  EXPECT_EQ(model.rowOf("enc"), 5);
}

}  // namespace
}  // namespace lh

// The share server's pages as a visitor's browser sees them: the app's own web engine loads
// them offscreen from a real server over loopback, with hostile text in every field that
// reaches a page, and finds nothing the data injected: no element, attribute or script.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "core/care/LocalShareServer.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/core/care/share/ShareLibrary.h"
#include "tests/support/PageScript.h"

namespace lh {
namespace {

using namespace std::chrono_literals;

// Each piece tries another way out of plain text: a script element, a quote that ends an attribute
// and adds a handler, an entity that must not be decoded twice, a closing link tag and a script
// address. The word "kettle" lets a simple search find the records that carry it.
const std::string hostile =
    "<script>window.__xss=1</script> \"onmouseover=\"window.__xss=1\" &lt;b&gt; </a> "
    "javascript:window.__xss=1 \u00AB\u00BB kettle";

// A script that fails or runs out of time fails the test but doesn't stop it: the caller gets an
// empty string and has to cope with that.
QString evaluate(QWebEnginePage& page, const QString& script) {
  const auto result = test::runInPage(page, script, 60s);
  EXPECT_TRUE(result) << script.toStdString();
  return result.value_or(QVariant()).toString();
}

// Loads `url` into the page; whether it loaded, within the deadline.
bool load(QWebEnginePage& page, const QUrl& url) {
  bool loaded = false;
  bool ok = false;
  // Connected before the load begins, so the signal can't be missed.
  const auto connection = QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool success) {
    loaded = true;
    ok = success;
  });
  page.load(url);
  const bool finished = test::waitForEvents([&] { return loaded; }, 60s);
  // The lambda writes to this function's locals, so a load that finishes after the deadline must
  // no longer reach it.
  QObject::disconnect(connection);
  return finished && ok;
}

TEST(SharePagesInBrowser, HostileDataStaysText) {
  test::ShareLibrary library;
  using V = SQLiteDatabase::Value;
  // Written straight to the table, so that the raw file name, title and publisher are stored
  // without passing through an import.
  library.database->db()->execute(
      "INSERT INTO documents(id, file_name, title, publisher, page_count, added_at) VALUES "
      "('evil', ?, ?, ?, 1, 0)",
      {V::text("evil\"onmouseover=x <script>.pdf"), V::text(hostile), V::text(hostile)});
  library.video("evil", hostile, "evil\" onmouseover=\"x.mp4", hostile, {{12.5, hostile}});
  // Escaped here so that the hostile text is the paragraph's text, not markup of the saved page
  // itself. The title passed to the import below is raw.
  test::writeFile(library.layout.pagesFolder() / "evil.html",
                  "<html><body><p>" + SharePages::escapeHTML(hostile) + "</p></body></html>");
  PageService(library.layout, library.database, PageArchiver())
      .importHTMLFile(library.layout.pagesFolder() / "evil.html", "https://example.org/evil",
                      hostile, std::chrono::system_clock::now());
  test::RunningShare share(library);

  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(share.port);
  // Unencoded, the "&" of "&lt;" would end the q parameter and cut the text short.
  const QString query = QString::fromStdString(hostile).toUtf8().toPercentEncoding();
  const QStringList targets = {"/", "/search?q=kettle", "/search?q=" + query};
  // Lists what the pages may contain, so anything else, such as SCRIPT or IMG, fails. An element
  // newly used by the pages has to be added here, in capitals as tagName gives it.
  const QSet<QString> tags = {"HTML", "HEAD",  "META", "TITLE", "STYLE", "BODY", "H1",  "H2", "P",
                              "FORM", "INPUT", "UL",   "LI",    "A",     "SPAN", "DIV", "B",  "BR"};
  // No event handler is listed, so an injected onmouseover fails; neither is the style attribute,
  // though the STYLE element is allowed.
  const QSet<QString> attributes = {"charset",     "name",      "content", "class", "action",
                                    "placeholder", "autofocus", "value",   "href"};
  QWebEnginePage page;
  for (const QString& target : targets) {
    ASSERT_TRUE(load(page, QUrl(base + target))) << target.toStdString();

    // Collected as one JSON string because evaluate returns text. getAttribute gives the href as
    // written, not resolved against the page's address.
    const QString found = evaluate(
        page,
        "JSON.stringify([...document.querySelectorAll('*')].map(e => ({tag: e.tagName, "
        "attributes: [...e.attributes].map(a => a.name), href: e.getAttribute('href') || ''})))");
    const QJsonArray elements = QJsonDocument::fromJson(found.toUtf8()).array();
    // An answer that is empty or doesn't parse gives an empty array, and the loop below would then
    // pass without checking anything.
    ASSERT_FALSE(elements.isEmpty()) << target.toStdString();
    int cards = 0;
    for (const auto& value : elements) {
      const QJsonObject element = value.toObject();
      const QString tag = element["tag"].toString();
      EXPECT_TRUE(tags.contains(tag)) << target.toStdString() << ": " << tag.toStdString();
      for (const auto& name : element["attributes"].toArray()) {
        EXPECT_TRUE(attributes.contains(name.toString()))
            << target.toStdString() << ": " << name.toString().toStdString();
      }
      // Browsers ignore case and leading spaces in a script address, so the comparison does too.
      EXPECT_FALSE(
          element["href"].toString().trimmed().startsWith("javascript:", Qt::CaseInsensitive))
          << target.toStdString();
      if (tag == "DIV") ++cards;
    }
    // Had any of the injected scripts run, this would read "1".
    EXPECT_EQ(evaluate(page, "String(window.__xss)"), "undefined") << target.toStdString();
    if (target == "/search?q=kettle") {
      // Makes sure the search did return results, so that the checks above met the stored hostile
      // text and not an empty page.
      EXPECT_GE(cards, 2);
    }
  }
}

// A phone held upright shows about 412 CSS pixels: the share's pages, their search field
// included, fit that width without scrolling sideways.
TEST(SharePagesInBrowser, FitsAPhoneScreen) {
  test::ShareLibrary library;
  test::RunningShare share(library);
  QWebEngineView view;
  view.resize(412, 860);
  view.show();
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(share.port);
  for (const QString& target : {QStringLiteral("/"), QStringLiteral("/search?q=water")}) {
    ASSERT_TRUE(load(*view.page(), QUrl(base + target))) << target.toStdString();
    // A scrollWidth above the viewport means the page scrolls sideways. The field's right edge is
    // rounded up, so 412.2 becomes 413 and fails.
    const QJsonObject sizes =
        QJsonDocument::fromJson(
            evaluate(*view.page(),
                     "JSON.stringify({viewport: window.innerWidth, page: "
                     "document.documentElement.scrollWidth, field: Math.ceil(document."
                     "querySelector('input').getBoundingClientRect().right)})")
                .toUtf8())
            .object();
    const int viewport = sizes["viewport"].toInt();
    // Also catches a failed evaluation: all three sizes would then read 0, and the two comparisons
    // below would pass.
    EXPECT_EQ(viewport, 412) << target.toStdString();
    EXPECT_LE(sizes["page"].toInt(), viewport) << target.toStdString();
    EXPECT_LE(sizes["field"].toInt(), viewport) << target.toStdString();
  }
}

}  // namespace
}  // namespace lh

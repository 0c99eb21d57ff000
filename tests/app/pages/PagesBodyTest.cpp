/*
 * Exercises PagesBody against an AppModel with its own temporary library and a web server on
 * 127.0.0.1. A test puts a link or query into the screen state or the body, calls an action, then
 * pumps events until the work has ended. Results are read back from three places: the screen
 * state, the body's page list and the model's banners. Hooks record or answer what the body asks
 * of its surroundings, so confirming, copying and finding need no window.
 */
#include "app/pages/PagesBody.h"

#include <gtest/gtest.h>

#include <QUrl>

#include "app/pages/PagesScreen.h"
#include "app/shell/AppModel.h"
#include "core/assistant/SourceRef.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/core/pages/PageSite.h"
#include "tests/fixtures/TestMaps.h"

namespace lh {
namespace {

using test::waitForEvents;

// Both strings go into the HTML unescaped, so pass plain text without markup characters.
std::string article(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title + "</title></head><body><p>" + body + "</p></body></html>";
}

class PagesBodyTest : public ::testing::Test {
 protected:
  // Opening the library starts work that finishes through the event loop; waiting for it here lets
  // every test start from an idle body.
  PagesBodyTest() : model(*settings, test::freePorts()) {
    model.openLibrary(folder.path() / "Library");
    PagesBody::Hooks hooks;
    // Reads the member on each call, so a test can change the answer between two actions.
    hooks.confirmTrash = [this](const SavedPage&) { return confirm; };
    hooks.copyText = [this](const std::string& text) { copied = text; };
    hooks.find = [this](const std::string& text) { found.push_back(text); };
    body = std::make_unique<PagesBody>(model, std::move(hooks));
    EXPECT_TRUE(waitForEvents([&] { return !body->isBusy(); }));
  }

  PagesScreen& state() { return model.pagesScreen(); }
  // Capturing and the body's own work are tracked separately; checking only one could let a test
  // read results too early.
  bool settled() { return !state().capturing() && !body->isBusy(); }
  // Only for links that are expected to save: the result is the selected page, and it is
  // dereferenced without a check.
  SavedPage save(const std::string& link) {
    state().setNewURL(link);
    body->saveLink();
    EXPECT_TRUE(waitForEvents([&] { return settled(); }));
    return *state().selected();
  }

  test::TempDir folder;
  test::TestSettings settings;
  // Members are built in this order: the model needs settings, and body, filled last, is destroyed
  // before the model it refers to.
  AppModel model;
  test::PageSite site;
  std::unique_ptr<PagesBody> body;
  bool confirm = true;
  std::string copied;
  std::vector<std::string> found;
};

// Needs no fixture, as normalizedLink works on the text alone. A missing scheme gets https, an
// explicit http is kept, and a text with an inner blank, another scheme or no host gives nullopt.
TEST(PagesBodyLinks, TypedLinksAreTrimmedPrefixedAndLimitedToTheWeb) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"example.com/guide", "https://example.com/guide"},
      {"  http://example.com \n", "http://example.com"},
      {"see https://x.org", std::nullopt},
      {"ftp://example.com/file", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& [typed, expected] : cases) EXPECT_EQ(PagesBody::normalizedLink(typed), expected) << typed;
}

TEST_F(PagesBodyTest, SavingShowsTheNewPageAndClearsTheLink) {
  site.addFile("water.html", article("Water", "Boil water for a minute."));
  // The leading blanks check that saving goes through the same trimming as normalizedLink.
  const SavedPage page = save("  " + site.file("water.html"));
  EXPECT_EQ(page.title, "Water");
  EXPECT_EQ(state().newURL(), "");
  EXPECT_FALSE(state().capturing());
  ASSERT_EQ(body->pages().size(), 1u);
  EXPECT_EQ(body->subtitle(), "1 pages · stored offline");
  EXPECT_EQ(body->windowTitle(), "Water");
  EXPECT_TRUE(model.banners().empty());
}

TEST_F(PagesBodyTest, BadLinksAndRefusedSavesGetTheirBanners) {
  state().setNewURL(" mailto:me ");
  body->saveLink();
  ASSERT_EQ(model.banners().size(), 1u);
  EXPECT_EQ(model.banners()[0].title(), "Not a valid link");
  // The banner quotes the text as typed, outer blanks included, not the trimmed form.
  EXPECT_EQ(model.banners()[0].message(), "“ mailto:me ” is not a web address.");

  // Banners are not cleared between rounds, so index 0 must hold the latest one: in the second
  // round a leftover 403 message would fail the check for 429.
  for (const int status : {403, 429}) {
    state().setNewURL(site.url("/status/" + std::to_string(status)));
    body->saveLink();
    ASSERT_TRUE(waitForEvents([&] { return settled(); }));
    EXPECT_EQ(model.banners()[0].title(), "This site blocks automatic saving");
    EXPECT_EQ(model.banners()[0].message(),
              "127.0.0.1 answered HTTP " + std::to_string(status) + ".");
    // A refused link stays in the field, whereas a successful save empties it.
    EXPECT_EQ(state().newURL(), site.url("/status/" + std::to_string(status)));
  }
  // A 404 is reported as a plain failure with advice, not as a site that blocks saving.
  state().setNewURL(site.url("/status/404"));
  body->saveLink();
  ASSERT_TRUE(waitForEvents([&] { return settled(); }));
  EXPECT_EQ(model.banners()[0].title(), "Capture failed");
  EXPECT_EQ(model.banners()[0].recovery(), "Check the address opens in a browser, then try again.");
}

TEST_F(PagesBodyTest, AFailedRefreshShowsTheErrorInItsRowAndKeepsTheSelection) {
  site.addFile("fragile.html", article("Fragile", "Splints hold a broken bone."));
  const SavedPage page = save(site.file("fragile.html"));
  // With the file gone the server answers 404, so the refresh fails while the saved copy remains
  // listed.
  site.removeFile("fragile.html");
  body->refreshPage(page);
  // Waiting for lastError as well as for idleness keeps the checks below from reading a list that
  // has not been reloaded yet.
  ASSERT_TRUE(waitForEvents([&] {
    return settled() && !body->pages().empty() && body->pages()[0].lastError.has_value();
  }));
  EXPECT_EQ(model.banners()[0].title(), "Capture failed");
  EXPECT_EQ(body->pages()[0].lastError, "127.0.0.1 answered HTTP 404.");
  EXPECT_EQ(state().selected()->id, page.id);
}

TEST_F(PagesBodyTest, SearchesAsTheUserTypesAndABlankQueryShowsThePages) {
  site.addFile("a.html", article("Knots", "A bowline makes a fixed loop."));
  site.addFile("b.html", article("Fire", "Dry tinder catches a spark."));
  save(site.file("a.html"));
  save(site.file("b.html"));
  // "bowl" is only the start of "bowline", so the single hit also shows that unfinished words
  // match.
  body->setQuery("bowl");
  ASSERT_TRUE(waitForEvents([&] { return state().hits().size() == 1; }));
  EXPECT_EQ(state().hits()[0].page.title, "Knots");
  EXPECT_TRUE(body->showsSearchResults());
  body->setQuery(" \t ");
  // Checked without pumping events: a blank query has to leave the results at once.
  EXPECT_FALSE(body->showsSearchResults());
}

TEST_F(PagesBodyTest, TrashingTheShownPageClearsTheSelectionOnlyWhenConfirmed) {
  site.addFile("a.html", article("One", "First page text."));
  site.addFile("b.html", article("Two", "Second page text."));
  const SavedPage one = save(site.file("a.html"));
  const SavedPage two = save(site.file("b.html"));
  // Page two is selected, being saved last. With the answer set to no, it must survive.
  confirm = false;
  body->moveToTrash(two);
  EXPECT_TRUE(model.pageService()->page(two.id));

  confirm = true;
  body->moveToTrash(one);  // not the shown page
  ASSERT_TRUE(waitForEvents([&] { return settled() && body->pages().size() == 1; }));
  EXPECT_EQ(state().selected()->id, two.id);
  body->moveToTrash(two);
  ASSERT_TRUE(waitForEvents([&] { return settled() && body->pages().empty(); }));
  EXPECT_FALSE(state().selected());
  EXPECT_EQ(body->windowTitle(), "Saved Pages");
}

TEST_F(PagesBodyTest, APendingPageOpensAndItsHighlightIsFoundOnce) {
  site.addFile("a.html", article("Cited", "The cited passage."));
  const SavedPage page = save(site.file("a.html"));
  // Without this the wait below would pass at once on the selection left by save().
  state().setSelected(std::nullopt);
  model.open(SourceRef::page(page.id, page.title, page.url), "cited passage");
  EXPECT_EQ(model.section(), Section::pages);
  ASSERT_TRUE(waitForEvents([&] { return state().selected().has_value(); }));
  EXPECT_EQ(state().selected()->id, page.id);
  EXPECT_FALSE(model.pendingPageId());
  body->applyPendingHighlight();
  // The first call uses up the highlight, so the second must not reach the find hook again.
  body->applyPendingHighlight();
  EXPECT_EQ(found, std::vector<std::string>{"cited passage"});

  // No page was saved under this id, so opening it clears the selection instead of keeping the old
  // page.
  model.setPendingPageId("0000000000000000");
  ASSERT_TRUE(waitForEvents([&] { return !state().selected().has_value(); }));
}

TEST_F(PagesBodyTest, DropsSaveWebLinksImportFilesAndIgnoreTheRest) {
  site.addFile("a.html", article("Dropped", "Dropped link text."));
  body->handleDrop(QUrl(QString::fromStdString(site.file("a.html"))));
  ASSERT_TRUE(waitForEvents([&] { return settled() && body->pages().size() == 1; }));
  // A dropped link is saved directly, without the add form opening.
  EXPECT_FALSE(body->showAdd());
  // A typed mailto link raises a banner, but a dropped one is ignored silently.
  body->handleDrop(QUrl("mailto:someone@example.com"));
  EXPECT_TRUE(model.banners().empty());
  // A dropped file goes to the app's import by its kind: a map is installed among the maps.
  std::filesystem::copy_file(test::TestMaps::region(), folder.path() / "Denver.pmtiles");
  body->handleDrop(
      QUrl::fromLocalFile(QString::fromStdString((folder.path() / "Denver.pmtiles").string())));
  ASSERT_TRUE(waitForEvents([&] { return model.section() == Section::maps; }));
  // The file must already be in place when the section changes, as nothing more is waited for.
  EXPECT_TRUE(std::filesystem::exists(model.layout()->mapsFolder() / "Denver.pmtiles"));
  EXPECT_TRUE(model.banners().empty());

  body->copyLink(body->pages()[0]);
  EXPECT_EQ(copied, site.file("a.html"));
}

}  // namespace
}  // namespace lh

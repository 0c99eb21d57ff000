// Routing of dropped and chosen files through the real app model and library: documents and
// web pages reach the document import, a map is installed, a reference book is never copied,
// a folder goes to the folder-import sheet and anything else is refused with the routing's
// banners.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>

#include "app/documents/DocumentsScreen.h"
#include "app/documents/ImportHoardState.h"
#include "app/maps/MapsScreen.h"
#include "app/shell/AppModel.h"
#include "core/documents/DocumentService.h"
#include "core/pages/PageService.h"
#include "core/storage/AppSettings.h"
#include "core/storage/UserDefaults.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/fixtures/TestMaps.h"
#include "tests/fixtures/documents/DocumentFixtures.h"

namespace lh {
namespace {

// Sends files, folders and lists of files through a real app model whose library lives in a
// temporary folder, then checks where they ended up. A test hands an item to the model, runs
// events until the completion callback fires, and then reads the model's documents, pages, folders
// and banners. Library contents and banners carry over from one import to the next within a test,
// so the order of imports matters and leftovers are cleared where an exact banner list is
// expected. Each test gets a new fixture, and so a new library.
class ImportRouting : public testing::Test {
 protected:
  ImportRouting() : model(*settings, test::freePorts()) {
    model.openLibrary(folder / "Larkspurhold Library");
  }

  // The callback sets the flag while events run, so results may be read once this returns. A
  // timeout fails the test, but the ASSERT leaves this helper alone: the calling test carries on
  // with its next line.
  void importAndWait(const std::filesystem::path& item) {
    bool finished = false;
    model.importFiles(item, [&] { finished = true; });
    ASSERT_TRUE(test::waitForEvents([&] { return finished; }));
  }

  void clearBanners() {
    while (!model.banners().empty()) {
      // Copied, because dismissing changes the list that a reference to its front would point
      // into.
      const UserFacingError first = model.banners().front();
      model.dismissBanner(first);
    }
  }

  // Titles keep the model's order, so comparing the whole vector also checks how many banners
  // there are.
  std::vector<std::string> bannerTitles() {
    std::vector<std::string> titles;
    for (const auto& banner : model.banners()) titles.push_back(banner.title());
    return titles;
  }

  // Declaration order matters: the model is built from the settings, so they come before it, and
  // it is destroyed before both the settings and the folder.
  test::TempDir folder;
  test::TestSettings settings;
  AppModel model;
};

TEST_F(ImportRouting, AMapWithACapitalExtensionIsInstalledAndShown) {
  // Stops here if no library opened, since the layout is dereferenced below.
  ASSERT_TRUE(model.layout());
  const auto dropped = folder / "Denver.PMTILES";
  std::filesystem::copy_file(test::TestMaps::region(), dropped);
  importAndWait(dropped);
  EXPECT_TRUE(std::filesystem::exists(model.layout()->mapsFolder() / "Denver.PMTILES"));
  // The test never chooses a section, so the import itself must have switched to the maps.
  EXPECT_EQ(model.section(), Section::maps);
  ASSERT_TRUE(model.mapsScreen().selected());
  EXPECT_FALSE(model.mapsScreen().importing());
}

const std::string waterText =
    "Store drinking water in clean containers and treat it with chlorine before use.";

// Each dropped item and where it must land: documents in the documents list (of that kind),
// web pages among the saved pages, a reference book and an unknown file nowhere, with a banner.
TEST_F(ImportRouting, DroppedFilesLandWhereTheirKindBelongs) {
  ASSERT_TRUE(model.layout());
  const auto drop = folder / "drop";
  // The title differs from the file name, so finding the document by it shows that the name was
  // not used instead.
  test::writePDF(drop / "Splints.PDF", {{"Splint a broken arm before moving the person."}},
                 "Splinting a Fracture");
  test::writeZip(drop / "garden.epub",
                 test::epubEntries("Kitchen Garden",
                                   {{"Sowing", "Sow beans after the last frost, two inches deep, "
                                               "and water them well every morning."}}));
  test::writeFile(drop / "water.TXT", waterText);
  // The heading says "Knots" but the expected title is "knots": it comes from the file name, and
  // the comparison is case-sensitive.
  test::writeFile(drop / "knots.md", "# Knots\n\nA bowline makes a fixed loop that will not slip.");
  std::filesystem::copy_file(test::fixturesDir() / "html" / "water-treatment.html",
                             drop / "treating.HTM");
  // Neither this nor the photo holds what its extension promises, so the refusals expected below
  // cannot depend on valid contents.
  test::writeFile(drop / "wiki.zim", "not really a book");
  test::writeFile(drop / "photo.jpg", "not a document");

  enum class Lands { documents, pages, nowhere };
  struct Case {
    std::string file;
    Lands lands;
    std::string title;  // the document's or page's title, or the banner's
    LibraryDocument::Kind kind = LibraryDocument::Kind::text;
  };
  // The photo stays last because its banner is read again after the loop.
  const std::vector<Case> cases = {
      {"Splints.PDF", Lands::documents, "Splinting a Fracture", LibraryDocument::Kind::pdf},
      {"garden.epub", Lands::documents, "Kitchen Garden", LibraryDocument::Kind::epub},
      {"water.TXT", Lands::documents, "water", LibraryDocument::Kind::text},
      {"knots.md", Lands::documents, "knots", LibraryDocument::Kind::text},
      {"treating.HTM", Lands::pages, "Treating Water"},
      {"wiki.zim", Lands::nowhere, "Reference books come from Library updates"},
      {"photo.jpg", Lands::nowhere, "Unsupported file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Without this the book's banner would still be there when the photo's row expects exactly one
    // title.
    clearBanners();
    importAndWait(drop / c.file);
    EXPECT_FALSE(model.documentsScreen().importing());
    // Kept in a local because the iterator found below points into it and is compared with its
    // end.
    const auto documents = model.documentService()->allDocuments();
    const auto document = std::find_if(documents.begin(), documents.end(),
                                       [&](const auto& d) { return d.title == c.title; });
    const auto pages = model.pageService()->allPages();
    // A matching start is enough, so a page title may go on after the expected words.
    const bool isPage = std::any_of(pages.begin(), pages.end(), [&](const auto& page) {
      return page.title.starts_with(c.title);
    });
    switch (c.lands) {
      case Lands::documents:
        ASSERT_NE(document, documents.end());
        EXPECT_EQ(document->kind, c.kind);
        EXPECT_TRUE(std::filesystem::exists(model.layout()->documentsFolder() / document->fileName));
        // A single new file is selected and needs no summary.
        EXPECT_EQ(model.documentsScreen().selected()->id, document->id);
        EXPECT_TRUE(model.banners().empty());
        break;
      case Lands::pages:
        EXPECT_TRUE(isPage);
        EXPECT_TRUE(model.banners().empty());
        break;
      case Lands::nowhere:
        // Equality with a single title also rules out an import summary beside the refusal.
        EXPECT_EQ(bannerTitles(), std::vector<std::string>{c.title});
        break;
    }
  }
  // The four rows that land in documents; the web page and the two refused files add none.
  EXPECT_EQ(model.documentService()->allDocuments().size(), 4u);
  EXPECT_TRUE(std::filesystem::is_empty(model.layout()->zimFolder()));  // never copied
  EXPECT_EQ(model.banners()[0].message(),
            "photo.jpg is not a PDF, EPUB, text, video, web page or map file.");

  // The same document dropped again is already there: the summary says so.
  clearBanners();
  // Same path and contents as in the table, so the count must stay at four.
  importAndWait(drop / "water.TXT");
  ASSERT_EQ(model.banners().size(), 1u);
  EXPECT_EQ(model.banners()[0].title(), "Import finished");
  EXPECT_EQ(model.banners()[0].message(), "0 added, 1 already in the library.");
  EXPECT_EQ(model.documentService()->allDocuments().size(), 4u);
}

TEST_F(ImportRouting, ADroppedFolderGoesToTheFolderImportSheetWhichImportsIt) {
  ASSERT_TRUE(model.layout());
  const auto hoard = folder / "hoard.pmtiles";  // a folder, whatever its name
  test::writePDF(hoard / "burns.pdf", {{"Cool a burn under running water for twenty minutes."}},
                 "Burns");
  test::writeFile(hoard / "deep" / "water.txt", waterText);
  test::writeFile(hoard / "readme.jpg", "skipped");

  // The callback also fires for a folder, once it has been handed over and before anything is
  // imported.
  importAndWait(hoard);
  EXPECT_TRUE(model.showImportSheet());
  EXPECT_EQ(model.pendingImportFolder(), hoard);
  EXPECT_TRUE(model.documentService()->allDocuments().empty());  // nothing until the sheet runs

  // The sheet takes its folder from the model, so the drop above has to come first.
  ImportHoardState sheet(model);
  EXPECT_EQ(sheet.folder(), hoard);
  sheet.start();
  ASSERT_TRUE(test::waitForEvents([&] { return !sheet.running(); }));
  // The PDF and the text file one folder down; the JPG is not counted as imported.
  EXPECT_EQ(sheet.progress().imported, 2);
  std::vector<std::string> titles;
  for (const auto& document : model.documentService()->allDocuments()) {
    titles.push_back(document.title);
  }
  // Sorted so that the check does not rest on the service's order; "Burns" comes first because
  // capitals sort before small letters.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Burns", "water"}));
  // The folder's name ends like a map's, yet nothing was installed as one.
  EXPECT_TRUE(std::filesystem::is_empty(model.layout()->mapsFolder()));
}

// One import after another: each summary takes the place of the last instead of stacking on
// every section, and only the summary of an import where a file failed is a warning.
TEST_F(ImportRouting, EachImportsSummaryReplacesTheLastAndOnlyAFailureWarns) {
  ASSERT_TRUE(model.layout());
  const auto drop = folder / "drop";
  // Passes a whole list in one call, so several files share one summary, unlike the single path of
  // importAndWait.
  const auto importAll = [&](std::vector<std::filesystem::path> files) {
    bool finished = false;
    model.importDocuments(std::move(files), [&] { finished = true; });
    ASSERT_TRUE(test::waitForEvents([&] { return finished; }));
  };
  std::vector<std::filesystem::path> files;
  for (int i = 1; i <= 5; ++i) {
    const auto file = drop / ("note" + std::to_string(i) + ".txt");
    // The number makes the five files differ in content as well as in name.
    test::writeFile(file, waterText + " Note " + std::to_string(i) + ".");
    files.push_back(file);
  }
  // The extension gets it accepted as a document, and the contents then make the import fail.
  test::writeFile(drop / "broken.pdf", "<html>not a PDF at all</html>");
  // Picks summaries out by title, since a failed file adds a banner of its own.
  const auto summaries = [&] {
    std::vector<UserFacingError> found;
    for (const auto& banner : model.banners())
      if (banner.title() == "Import finished") found.push_back(banner);
    return found;
  };

  importAll({files[0], files[1], files[2]});
  ASSERT_EQ(summaries().size(), 1u);
  EXPECT_EQ(summaries()[0].message(), "3 added.");
  EXPECT_TRUE(model.isSuccess(summaries()[0]));

  importAll({files[3], files[4]});
  // Counts all banners, not just summaries: nothing was dismissed in between, so the first summary
  // must have been replaced.
  ASSERT_EQ(model.banners().size(), 1u);
  EXPECT_EQ(model.banners()[0].message(), "2 added.");
  EXPECT_TRUE(model.isSuccess(model.banners()[0]));

  // The first note was imported earlier and counts as already there, while the broken file counts
  // as failed, hence 0, 1 and 1.
  importAll({files[0], drop / "broken.pdf"});
  ASSERT_EQ(summaries().size(), 1u);
  EXPECT_EQ(summaries()[0].message(), "0 added, 1 already in the library, 1 failed.");
  EXPECT_FALSE(model.isSuccess(summaries()[0]));
  // The failed file has its own banner, a warning too.
  ASSERT_EQ(model.banners().size(), 2u);
  EXPECT_FALSE(model.isSuccess(model.banners()[1]));
}

TEST_F(ImportRouting, WithoutALibraryImportsDoNothingButRefusalsStillShow) {
  // The fixture has already opened a library; this leaves the model without one.
  model.startNewLibrary();
  ASSERT_FALSE(model.layout());
  // The callback must fire even when nothing can be imported, or the wait would time out.
  importAndWait(test::TestMaps::region());
  importAndWait(test::fixturesDir() / "html" / "water-treatment.html");
  EXPECT_TRUE(model.banners().empty());
  // This file was never created, so the refusal has to come from its name.
  importAndWait(folder / "photo.jpg");
  EXPECT_EQ(bannerTitles(), (std::vector<std::string>{"Unsupported file"}));
}

}  // namespace
}  // namespace lh

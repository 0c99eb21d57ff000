// Routing of dropped and chosen files through the real app model and library: a map is
// installed, a reference book is never copied, a web page becomes a saved page (from the file
// already in the pages folder when one has its name), folders go to the folder-import sheet and
// anything else is refused with the routing's banners.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/documents/DocumentsScreen.h"
#include "app/maps/MapsScreen.h"
#include "app/shell/AppModel.h"
#include "core/pages/PageService.h"
#include "core/storage/AppSettings.h"
#include "core/storage/UserDefaults.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/fixtures/TestMaps.h"

namespace lh {
namespace {

class ImportRouting : public testing::Test {
 protected:
  ImportRouting() : model(*settings, test::freePorts()) {
    model.openLibrary(folder / "Larkspurhold Library");
  }

  void importAndWait(const std::filesystem::path& item) {
    bool finished = false;
    model.importFiles(item, [&] { finished = true; });
    ASSERT_TRUE(test::waitForEvents([&] { return finished; }));
  }

  std::vector<std::string> bannerTitles() {
    std::vector<std::string> titles;
    for (const auto& banner : model.banners()) titles.push_back(banner.title());
    return titles;
  }

  test::TempDir folder;
  test::TestSettings settings;
  AppModel model;
};

TEST_F(ImportRouting, AMapWithACapitalExtensionIsInstalledAndShown) {
  ASSERT_TRUE(model.layout());
  const auto dropped = folder / "Denver.PMTILES";
  std::filesystem::copy_file(test::TestMaps::region(), dropped);
  importAndWait(dropped);
  EXPECT_TRUE(std::filesystem::exists(model.layout()->mapsFolder() / "Denver.PMTILES"));
  EXPECT_EQ(model.section(), Section::maps);
  ASSERT_TRUE(model.mapsScreen().selected());
  EXPECT_FALSE(model.mapsScreen().importing());
}

TEST_F(ImportRouting, RefusalsAndFoldersFollowTheTable) {
  ASSERT_TRUE(model.layout());
  test::writeFile(folder / "wiki.zim", "not really a book");
  test::writeFile(folder / "README", "x");
  std::filesystem::create_directories(folder / "drop.pmtiles");  // a folder, whatever its name
  std::vector<QString> chosen;
  QObject::connect(&model, &AppModel::importFolderChosen,
                   [&](const QString& folderName) { chosen.push_back(folderName); });

  importAndWait(folder / "wiki.zim");
  importAndWait(folder / "README");
  importAndWait(folder / "drop.pmtiles");

  EXPECT_TRUE(std::filesystem::is_empty(model.layout()->zimFolder()));  // never copied
  ASSERT_EQ(model.banners().size(), 2u);
  EXPECT_EQ(model.banners()[1].title(), "Reference books come from Library updates");
  EXPECT_EQ(model.banners()[1].message(),
            "Copy the file into the library's zim folder and choose Maintenance › Rebuild Index "
            "to add it by hand.");
  EXPECT_EQ(model.banners()[0].title(), "Unsupported file");
  EXPECT_EQ(model.banners()[0].message(),
            "README is not a PDF, EPUB, text, video, web page or map file.");
  EXPECT_TRUE(model.showImportSheet());
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].toStdString(), (folder / "drop.pmtiles").string());
}

TEST_F(ImportRouting, AWebPageIsIndexedFromThePagesFolderAndSummarised) {
  ASSERT_TRUE(model.layout());
  const auto html = test::fixturesDir() / "html" / "water-treatment.html";
  // A page already in the library lies in the pages folder under its id's name; a dropped file
  // of that name is not taken, the page there is indexed as it is. (The library's own scan of
  // the pages folder indexes the stray file when the library opens.)
  const auto root = model.layout()->root();
  model.startNewLibrary();
  test::writeFile(root / "pages" / "incoming.html",
                  "<html><head><title>Already here</title></head><body>kept</body></html>");
  model.openLibrary(root);
  std::string name;
  ASSERT_TRUE(test::waitForEvents([&] {
    for (const auto& page : model.pageService()->allPages()) {
      if (page.title == "Already here") name = model.pageService()->fileURL(page).filename().string();
    }
    return !name.empty() && name != "incoming.html";
  }));
  std::filesystem::copy_file(html, folder / name);
  std::filesystem::copy_file(html, folder / "water.HTM");

  bool finished = false;
  model.importDocuments({folder / name, folder / "water.HTM"},
                        [&] { finished = true; });
  EXPECT_TRUE(model.documentsScreen().importing());
  ASSERT_TRUE(test::waitForEvents([&] { return finished; }));
  EXPECT_FALSE(model.documentsScreen().importing());
  EXPECT_FALSE(model.documentsScreen().importStatus());

  std::vector<std::string> titles;
  for (const auto& page : model.pageService()->allPages()) titles.push_back(page.title);
  // The dropped copy's content was not taken: the fixture's page is there once, from water.HTM.
  EXPECT_EQ(std::count_if(titles.begin(), titles.end(),
                          [](const std::string& t) { return t.starts_with("Treating Water"); }),
            1);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Already here"), titles.end());
  ASSERT_FALSE(model.banners().empty());
  EXPECT_EQ(model.banners()[0].title(), "Import finished");
  // The dropped copy was not taken: it counts as already in the library, not as added.
  EXPECT_EQ(model.banners()[0].message(), "1 added, 1 already in the library.");
}

TEST_F(ImportRouting, WithoutALibraryImportsDoNothingButRefusalsStillShow) {
  model.startNewLibrary();
  ASSERT_FALSE(model.layout());
  importAndWait(test::TestMaps::region());
  importAndWait(test::fixturesDir() / "html" / "water-treatment.html");
  EXPECT_TRUE(model.banners().empty());
  importAndWait(folder / "photo.jpg");
  EXPECT_EQ(bannerTitles(), (std::vector<std::string>{"Unsupported file"}));
}

}  // namespace
}  // namespace lh

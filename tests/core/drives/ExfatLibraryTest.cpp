// A library on a real exFAT drive, mounted through exfat-fuse as Debian mounts a USB stick
// (tests/support/ExfatDrive.h; skipped with the reason where none can be mounted): the user's
// files lie on this computer's own drive and are brought into the library there.

#include <gtest/gtest.h>

#include <map>

#include "core/documents/LocalVideoImport.h"
#include "core/maps/MapsService.h"
#include "core/storage/UserFacingError.h"
#include "tests/core/drives/DriveLibrary.h"
#include "tests/core/maps/CraftedMaps.h"
#include "tests/fixtures/documents/DocumentFixtures.h"
#include "tests/support/ExfatDrive.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

const std::string boilingText = "Boil water for one minute before drinking it.";

// A real PDF of a Debian package when one was fetched, else one made here.
fs::path pdfIn(const fs::path& folder) {
  if (const auto debian = test::debianDocument("gnuplot-doc/usr/share/doc/gnuplot/gnuplot.pdf")) {
    return *debian;
  }
  const fs::path made = folder / "water-treatment-manual.pdf";
  test::writePDF(made, {{"Boil water for one minute."}, {"Filter it through sand."}});
  return made;
}

TEST(LibraryOnExfat, ImportsPDFEPUBAndTextDocumentsAndANameWithAQuestionMark) {
  test::TempDir work;
  LH_WITH_EXFAT_DRIVE(exfat, work.path());
  test::TempDir user;
  test::DriveLibrary library(exfat->root() / "Library");

  const fs::path pdf = pdfIn(user.path());
  const fs::path epub = user / "field-guide.epub";
  test::writeZip(epub,
                 test::epubEntries("Field guide", {{"Water", boilingText + " " + boilingText}}));
  const fs::path text = user / "What now?.txt";
  test::writeFile(text, boilingText);

  const auto storedPDF = library.documents->importDocument(pdf, std::nullopt, std::nullopt);
  EXPECT_GT(storedPDF.pageCount, 0);
  EXPECT_EQ(library.stored(storedPDF.fileName), test::readFile(pdf));
  const auto storedEPUB = library.documents->importDocument(epub, std::nullopt, std::nullopt);
  EXPECT_EQ(storedEPUB.title, "Field guide");
  EXPECT_EQ(storedEPUB.pageCount, 1);
  EXPECT_EQ(library.stored(storedEPUB.fileName), test::readFile(epub));
  const auto storedText = library.documents->importDocument(text, std::nullopt, std::nullopt);
  EXPECT_EQ(storedText.fileName, "What now_.txt");
  EXPECT_EQ(storedText.title, "What now?");
  EXPECT_EQ(library.stored("What now_.txt"), boilingText);
  EXPECT_EQ(library.documents->search("boil", 10, false).size(), 2u);

  // The opening re-index finds the files as the imports left them.
  const auto summary = library.documents->reindexAll({});
  EXPECT_EQ(summary.indexed, 0);
  EXPECT_EQ(summary.removed, 0);
  EXPECT_TRUE(summary.failures.empty());
}

TEST(LibraryOnExfat, ImportsAFolderAndRefusesToLinkAVideoItWouldNotCopy) {
  test::TempDir work;
  LH_WITH_EXFAT_DRIVE(exfat, work.path());
  test::TempDir user;
  test::DriveLibrary library(exfat->root() / "Library");
  const fs::path hoard = user / "hoard";
  test::writeFile(hoard / "What now?.txt", boilingText);
  test::writePDF(hoard / "notes" / "manual.pdf", {{"Boil water for one minute."}});
  test::writeFile(hoard / "What is this?.html",
                  "<html><head><title>Filters</title></head><body><p>Sand and charcoal.</p>"
                  "</body></html>");
  test::writeFile(hoard / "videos" / "water filter.mp4", "not really a video");

  const auto copied = library.importer().importFolder(hoard, true, {}, {});
  EXPECT_EQ(copied.imported, 4);
  EXPECT_EQ(copied.failed, 0) << (copied.errors.empty() ? "" : copied.errors.front());
  EXPECT_EQ(library.pages->allPages().size(), 1u);
  EXPECT_EQ(library.stored("What now_.txt"), boilingText);

  const fs::path video = user / "other" / "rain catcher.mp4";
  test::writeFile(video, "not really a video either");
  try {
    LocalVideoImport::importVideo(*library.videos, library.layout, video, false);
    ADD_FAILURE() << "a video was linked on exFAT";
  } catch (const std::exception& failure) {
    const auto told = UserFacingError::from(failure);
    EXPECT_EQ(told.message(),
              "This drive (exFAT) cannot refer to files elsewhere. Turn on \u201cCopy videos into "
              "the library\u201d, or move the library to a drive formatted ext4.");
  }
  EXPECT_FALSE(library.videos->video(LocalVideoImport::videoID(video)));
}

// exFAT folds case: "Region.pmtiles" would be the file "region.pmtiles", and the second map's
// copy took the first's place. A different map gets a free name; the same one replaces itself.
TEST(LibraryOnExfat, KeepsTwoMapsWhoseNamesDifferOnlyInCase) {
  test::TempDir work;
  LH_WITH_EXFAT_DRIVE(exfat, work.path());
  test::TempDir user;
  test::DriveLibrary library(exfat->root() / "Library");
  const MapsService maps(library.layout);
  for (const char* name : {"region", "Region", "Region"}) {
    const fs::path source = user / name / (std::string(name) + ".pmtiles");
    test::writeMap(source, test::namedMap(name));
    maps.install(source);
  }
  std::map<std::string, std::string> stored;
  for (const auto& map : maps.maps()) stored[map.name] = map.displayName();
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{"region.pmtiles", "region"},
                                                        {"Region-2.pmtiles", "Region"}}));
}

}  // namespace
}  // namespace lh

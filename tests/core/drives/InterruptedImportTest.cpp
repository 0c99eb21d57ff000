// Imports killed midway: while the copy is written, and while the finished copy is put in
// place on a drive without hard links, between taking the document's name with an empty file
// and renaming the copy over it.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>

#include "core/documents/DocumentService.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"
#include "tests/core/drives/DriveLibrary.h"
#include "tests/fixtures/documents/DocumentFixtures.h"
#include "tests/support/SimulatedDrive.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(InterruptedImport, TheEmptyFileItLeavesIsNeverADocumentAndTheNameIsFreedAgain) {
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir drive;
  test::TempDir user;
  const LibraryLayout layout(drive / "library");
  layout.createIfNeeded();
  const auto database = std::make_shared<IndexDatabase>(layout.databaseURL());
  const fs::path source = user / "water-treatment-manual.txt";
  test::writeFile(source, "Boil water for one minute before drinking it.");
  const fs::path stored = layout.documentsFolder() / "water-treatment-manual.txt";

  EXPECT_EXIT(
      {
        test::SimulatedDrive fuseDrive(layout.root(), {.hardLinks = true, .exclusiveRename = true});
        fuseDrive.killBeforeRenameOnto(stored);
        DocumentService(layout, database).importDocument(source, std::nullopt, std::nullopt);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  ASSERT_TRUE(fs::is_regular_file(stored));
  EXPECT_EQ(fs::file_size(stored), 0u) << "the file that took the name holds nothing";
  const auto left = namesIn(layout.documentsFolder());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left.front().starts_with(".water-treatment-manual.txt.partial-"));

  // A text file of no bytes that the user put there is a document, as it always was.
  test::writeFile(layout.documentsFolder() / "blank.txt", "");
  DocumentService documents(layout, database);
  const auto summary = documents.reindexAll({});
  EXPECT_EQ(summary.indexed, 1);
  ASSERT_EQ(documents.allDocuments().size(), 1u);
  EXPECT_EQ(documents.allDocuments().front().fileName, "blank.txt");
  EXPECT_EQ(namesIn(layout.documentsFolder()),
            (std::vector<std::string>{"blank.json", "blank.txt"}));

  const test::SimulatedDrive fuseDrive(layout.root(), {.hardLinks = true, .exclusiveRename = true});
  EXPECT_EQ(documents.importDocument(source, std::nullopt, std::nullopt).fileName,
            "water-treatment-manual.txt");
}

// Killed (or the power lost) while a large PDF is copied in: the hidden copy holds every byte
// copied so far, and used to stay for good, through every opening, Rebuild Index and a new
// import of the same file. The next run of the app removes it when it opens the library.
TEST(InterruptedImport, ACopyCutShortByAKillIsRemovedWhenTheLibraryIsNextOpened) {
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir drive;
  test::TempDir user;
  test::DriveLibrary library(drive / "library");
  const fs::path documents = library.layout.documentsFolder();
  const fs::path source = user / "field-manual.pdf";
  test::writePDF(source, {{"Boil water for one minute before drinking it."}});
  {
    // Made large by a comment after the end of the document, which readers pass over.
    std::ofstream padding(source, std::ios::app | std::ios::binary);
    const std::string line(1023, '%');
    for (int k = 0; k < 32 * 1024; ++k) padding << line << '\n';
  }
  constexpr std::int64_t copiedWhenKilled = 4 << 20;

  EXPECT_EXIT(
      {
        test::SimulatedDrive simulated(library.layout.root(), {});
        simulated.killAfterWriting(".field-manual.pdf.partial-", copiedWhenKilled);
        library.documents->importDocument(source, std::nullopt, std::nullopt);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const auto left = namesIn(documents);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(left.front().starts_with(".field-manual.pdf.partial-")) << left.front();
  const auto copied = fs::file_size(documents / left.front());
  EXPECT_GE(copied, copiedWhenKilled);
  EXPECT_LT(copied, fs::file_size(source));

  // The opening pass of the app's next run, which began after the kill.
  EXPECT_EQ(library.documents->removeAbandonedCopies(fs::file_time_type::clock::now()), 1);
  EXPECT_EQ(library.documents->reindexAll({}).indexed, 0);
  EXPECT_EQ(namesIn(documents), std::vector<std::string>{});
  EXPECT_EQ(library.documents->importDocument(source, std::nullopt, std::nullopt).fileName,
            "field-manual.pdf");
}

}  // namespace
}  // namespace lh

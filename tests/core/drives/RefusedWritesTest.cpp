// The library's writes on a drive that takes none, on the simulated drive (a test double:
// tests/support/SimulatedDrive.h), which refuses them as a full drive (ENOSPC) or a read-only
// one (EROFS) does, where no real drive can be filled or remounted (the real ones are in the
// storage and app shell tests). Each write is refused in the library's words, "The library's
// drive is full." or "… is read-only.", and leaves nothing behind; the index opens for reading.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "core/maps/MapsService.h"
#include "core/storage/UserFacingError.h"
#include "core/storage/WriteRefusal.h"
#include "tests/core/drives/DriveLibrary.h"
#include "tests/core/maps/CraftedMaps.h"
#include "tests/fixtures/documents/DocumentFixtures.h"
#include "tests/support/SimulatedDrive.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

// A library on the simulated drive, and the user's files beside it on a drive that takes writes.
struct RefusingFolders {
  test::TempDir drive;
  test::TempDir user;
};
struct RefusingLibrary : RefusingFolders, test::DriveLibrary {
  RefusingLibrary() : test::DriveLibrary(drive / "library") {}
};

// What the user reads for the error `work` throws; empty when it throws none.
UserFacingError toldOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& failure) {
    return UserFacingError::from(failure);
  }
  return UserFacingError("", "");
}

struct Operation {
  std::string name;
  // Runs the write on the drive that refuses it, and checks what it told and left.
  std::function<void(RefusingLibrary&, WriteRefusal)> run;
};

void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

const std::vector<Operation> operations = {
    {"DocumentImport",
     [](RefusingLibrary& library, WriteRefusal refusal) {
       const fs::path source = library.user / "manual.txt";
       test::writeFile(source, "Boil water for one minute before drinking it.");
       EXPECT_EQ(
           toldOf([&] { library.documents->importDocument(source, std::nullopt, std::nullopt); }),
           libraryRefusal(refusal));
       EXPECT_TRUE(fs::is_empty(library.layout.documentsFolder()));
       EXPECT_TRUE(library.documents->allDocuments().empty());
     }},
    {"FolderImport",
     [](RefusingLibrary& library, WriteRefusal refusal) {
       const fs::path folder = library.user / "hoard";
       test::writeFile(folder / "manual.txt", "Boil water for one minute before drinking it.");
       test::writeFile(folder / "filters.html",
                       "<html><head><title>Filters</title></head><body><p>Sand.</p></body></html>");
       const auto tally = library.importer().importFolder(folder, true, {}, {});
       EXPECT_EQ(tally.failed, 2);
       for (const auto& error : tally.errors) {
         EXPECT_NE(error.find(libraryRefusal(refusal).message()), std::string::npos) << error;
       }
       EXPECT_TRUE(fs::is_empty(library.layout.documentsFolder()));
       EXPECT_TRUE(fs::is_empty(library.layout.pagesFolder()));
       EXPECT_TRUE(library.pages->allPages().empty());
     }},
    {"MapInstall",
     [](RefusingLibrary& library, WriteRefusal refusal) {
       const fs::path source = library.user / "alps.pmtiles";
       test::writeMap(source, test::namedMap("Alps"));
       EXPECT_EQ(toldOf([&] { MapsService(library.layout).install(source); }),
                 libraryRefusal(refusal));
       EXPECT_TRUE(fs::is_empty(library.layout.mapsFolder()));
     }},
    {"IndexOpening",
     [](RefusingLibrary& library, WriteRefusal refusal) {
       if (refusal == WriteRefusal::driveFull) {
         GTEST_SKIP() << "the double cannot refuse a database's writes into its own files; the "
                         "full drive of the storage tests does";
       }
       IndexDatabase index(library.layout.databaseURL());
       EXPECT_EQ(index.readOnlyBecause(), refusal);
       EXPECT_EQ(index.string("written.before"), "yes");
       EXPECT_EQ(toldOf([&] { index.db()->execute("DELETE FROM kv"); }), libraryRefusal(refusal));
       EXPECT_EQ(index.string("written.before"), "yes");
     }},
};

class RefusedWrites : public ::testing::TestWithParam<std::tuple<WriteRefusal, Operation>> {};

TEST_P(RefusedWrites, AreToldInTheLibrarysWordsAndLeaveNothingBehind) {
  const auto& [refusal, operation] = GetParam();
  RefusingLibrary library;
  library.database->set("yes", "written.before");
  const test::SimulatedDrive drive(
      library.layout.root(),
      {.refusedWrites = refusal == WriteRefusal::driveFull ? ENOSPC : EROFS});
  operation.run(library, refusal);
}

INSTANTIATE_TEST_SUITE_P(Drives, RefusedWrites,
                         ::testing::Combine(::testing::Values(WriteRefusal::driveFull,
                                                              WriteRefusal::driveReadOnly),
                                            ::testing::ValuesIn(operations)),
                         [](const auto& info) {
                           const bool full = std::get<0>(info.param) == WriteRefusal::driveFull;
                           return std::get<1>(info.param).name +
                                  (full ? "WhereTheDriveIsFull" : "WhereItIsReadOnly");
                         });

}  // namespace
}  // namespace lh

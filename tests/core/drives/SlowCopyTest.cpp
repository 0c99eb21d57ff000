// An import whose copy into the library goes slowly, as one from a slow stick does, held at its
// start on the simulated drive (a test double: tests/support/SimulatedDrive.h). The documents
// lock is taken only to find a name and to put the finished copy there, so a delete and
// another import go ahead meanwhile, and no two imports end up with one name.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tests/core/drives/DriveLibrary.h"
#include "tests/support/SimulatedDrive.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SlowCopy, AnImportWhoseCopyIsSlowHoldsUpNeitherADeleteNorAnotherImport) {
  test::TempDir drive;
  test::TempDir user;
  test::DriveLibrary library(drive / "library");
  test::writeFile(user / "old.txt", "An old note about the well, to be deleted.");
  test::writeFile(user / "a" / "report.txt", "The report from the slow stick.");
  test::writeFile(user / "b" / "report.txt", "Another report, of another size.");
  const LibraryDocument old = library.documents->importDocument(user / "old.txt");

  test::SimulatedDrive simulated(library.layout.root(), {});
  simulated.holdCreationsOf(".report.txt.partial-");
  auto slow = std::async(std::launch::async, [&] {
    return library.documents->importDocument(user / "a" / "report.txt");
  });
  ASSERT_TRUE(simulated.waitUntilHeld(60s)) << "the copy never began";
  // The held copy's name is for the first import's only.
  simulated.holdCreationsOf(".never-held");
  auto meanwhile = std::async(std::launch::async, [&] {
    library.documents->deleteDocument(old, true);
    return library.documents->importDocument(user / "b" / "report.txt");
  });
  const bool wentAhead = meanwhile.wait_for(60s) == std::future_status::ready;
  simulated.releaseHeld();
  EXPECT_TRUE(wentAhead) << "the delete or the other import waited for the slow copy";

  const LibraryDocument other = meanwhile.get();
  const LibraryDocument held = slow.get();
  EXPECT_EQ(other.fileName, "report.txt");
  EXPECT_EQ(held.fileName, "report-2.txt");
  EXPECT_EQ(library.stored("report.txt"), "Another report, of another size.");
  EXPECT_EQ(library.stored("report-2.txt"), "The report from the slow stick.");
  EXPECT_FALSE(library.documents->document(old.id));
  EXPECT_EQ(library.storedDocuments(),
            (std::set<std::string>{"report.txt", "report.json", "report-2.txt", "report-2.json"}));
}

}  // namespace
}  // namespace lh

#include "core/storage/DriveCapabilities.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "tests/support/ExfatDrive.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

bool isEmpty(const fs::path& folder) {
  return fs::directory_iterator(folder) == fs::directory_iterator();
}

TEST(DriveCapabilities, ALinuxFolderKeepsEverythingAndTheProbeLeavesNothingBehind) {
  test::TempDir folder;
  const auto drive = DriveCapabilities::probe(folder.path());
  EXPECT_TRUE(drive.hardLinks);
  EXPECT_TRUE(drive.symbolicLinks);
  EXPECT_TRUE(drive.exclusiveRename);
  EXPECT_TRUE(drive.caseSensitive);
  EXPECT_TRUE(drive.anyName);
  EXPECT_EQ(drive.timeStepNanoseconds, 1);
  EXPECT_FALSE(drive.largestFile);
  EXPECT_TRUE(isEmpty(folder.path()));
}

TEST(DriveCapabilities, AFolderThatCannotBeWrittenIsTakenToRefuseNothing) {
  const auto drive = DriveCapabilities::probe("/proc/self");
  EXPECT_TRUE(drive.hardLinks);
  EXPECT_TRUE(drive.caseSensitive);
  EXPECT_TRUE(drive.anyName);
  EXPECT_EQ(drive.timeStepNanoseconds, 1);
}

// The limit a process is started with caps the files it can write, as FAT32 caps every file.
TEST(DriveCapabilities, ThisProcessesFileSizeLimitIsTheLargestFile) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limit{1'000'000, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  test::TempDir folder;
  EXPECT_EQ(DriveCapabilities::probe(folder.path()).largestFile, 1'000'000);
  ::setrlimit(RLIMIT_FSIZE, &before);
}

TEST(DriveCapabilities, AnExfatDriveThroughFuseRefusesLinksAndOddNamesFoldsCaseAndKeepsSeconds) {
  test::TempDir work;
  LH_WITH_EXFAT_DRIVE(exfat, work.path());
  const auto drive = DriveCapabilities::probe(exfat->root());
  EXPECT_EQ(drive.fileSystemName, "exFAT");
  EXPECT_FALSE(drive.hardLinks);
  EXPECT_FALSE(drive.symbolicLinks);
  EXPECT_FALSE(drive.exclusiveRename);
  EXPECT_FALSE(drive.caseSensitive);
  EXPECT_FALSE(drive.anyName);
  EXPECT_EQ(drive.timeStepNanoseconds, 1'000'000'000);
  EXPECT_FALSE(drive.largestFile);
  EXPECT_TRUE(isEmpty(exfat->root()));
}

}  // namespace
}  // namespace lh

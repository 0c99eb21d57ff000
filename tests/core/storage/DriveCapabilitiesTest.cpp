#include "core/storage/DriveCapabilities.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <set>

#include "core/storage/Descriptor.h"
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

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A probe killed midway leaves its scratch folder in the library's root or a backup's
// destination. The next probe there removes it, and only what a probe makes: the links in it
// are removed, never followed, and nothing else bearing the name, or lying inside one, is
// touched, nor the scratch folder of a probe at work, which holds its lock.
TEST(DriveCapabilities, TheProbeRemovesWhatAKilledProbeLeftAndNothingElse) {
  test::TempDir folder;
  const auto scratch = [&](const std::string& uuid) {
    return folder / (".larkspurhold-drive-probe-" + uuid);
  };
  const fs::path victim = folder / "victim";
  test::writeFile(victim / "keep.txt", "the user's own");

  // What probes killed midway left: files, a second name, links, names Windows refuses; one
  // on a drive that keeps names in lower case, with links out to the user's files.
  const fs::path killed = scratch("6F1D3C2A-0B4E-4C8A-9D7E-2F5A1B3C4D5E");
  test::writeFile(killed / "r", "");
  fs::create_hard_link(killed / "r", killed / "b");
  fs::create_symlink("r", killed / "s");
  test::writeFile(killed / "n?", "");
  const fs::path lowered = scratch("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
  fs::create_directories(lowered);
  fs::create_symlink(victim, lowered / "s");
  fs::create_symlink(victim / "keep.txt", lowered / "t");

  // No probe's leftovers: a folder inside one, a link and a file bearing the name, a name
  // without a UUID, and a probe at work.
  const fs::path holding = scratch("11111111-2222-4333-8444-555555555555");
  test::writeFile(holding / "inner" / "keep.txt", "kept");
  test::writeFile(holding / "a", "");
  const fs::path link = scratch("22222222-2222-4333-8444-555555555555");
  fs::create_symlink(victim, link);
  const fs::path file = scratch("44444444-2222-4333-8444-555555555555");
  test::writeFile(file, "kept");
  const fs::path notes = folder / ".larkspurhold-drive-probe-notes";
  test::writeFile(notes / "keep.txt", "kept");
  const fs::path atWork = scratch("33333333-2222-4333-8444-555555555555");
  test::writeFile(atWork / "a", "");
  const Descriptor lock(::open(atWork.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  const auto before = test::treeDigest(victim);

  DriveCapabilities::probe(folder.path());

  EXPECT_EQ(namesIn(folder.path()),
            (std::set<std::string>{"victim", holding.filename(), link.filename(), file.filename(),
                                   notes.filename(), atWork.filename()}));
  EXPECT_EQ(test::treeDigest(victim), before);
  EXPECT_EQ(namesIn(holding), (std::set<std::string>{"a", "inner"}));
  EXPECT_EQ(test::readFile(holding / "inner" / "keep.txt"), "kept");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::readFile(file), "kept");
  EXPECT_EQ(test::readFile(notes / "keep.txt"), "kept");
  EXPECT_EQ(namesIn(atWork), std::set<std::string>{"a"});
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

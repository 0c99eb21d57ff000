// The simulated drive is a double: these tests hold it to what the probe learns from a real
// drive, so the table of operations on it refuses what exFAT, FAT32 and NTFS refuse.

#include "tests/support/SimulatedDrive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "core/storage/DriveCapabilities.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

// `seen` says how the refusal shows in the probe's answer: a refused feature as a capability
// turned false, a size limit or time step as the number itself.
struct ProbedRefusal {
  std::string name;
  test::SimulatedRefusals refusals;
  std::function<bool(const DriveCapabilities&)> seen;
};

class SimulatedDriveProbe : public ::testing::TestWithParam<ProbedRefusal> {};

// The folder is probed before the double goes up and again under it. What the row refuses is then
// set back by hand, and the rest must equal the first probe, so a refusal that spills into another
// capability fails here.
TEST_P(SimulatedDriveProbe, TheProbeLearnsWhatTheDriveRefusesAndNothingElse) {
  test::TempDir folder;
  const DriveCapabilities unsimulated = DriveCapabilities::probe(folder.path());
  const test::SimulatedRefusals& refusals = GetParam().refusals;
  const test::SimulatedDrive drive(folder.path(), refusals);
  const auto probed = DriveCapabilities::probe(folder.path());
  EXPECT_TRUE(GetParam().seen(probed));
  DriveCapabilities rest = probed;
  // Features go back to true and the time step to 1 ns, whatever the first probe found, so a row
  // passes only where the temporary folder itself offers the feature. The largest file is taken
  // from the first probe, as it differs between file systems.
  if (refusals.hardLinks) rest.hardLinks = true;
  if (refusals.symbolicLinks) rest.symbolicLinks = true;
  if (refusals.exclusiveRename) rest.exclusiveRename = true;
  if (refusals.names) rest.anyName = true;
  if (refusals.caseFolded) rest.caseSensitive = true;
  if (refusals.largestFile) rest.largestFile = unsimulated.largestFile;
  if (refusals.timeStepNanoseconds) rest.timeStepNanoseconds = 1;
  EXPECT_EQ(rest, unsimulated);
}

// One refusal a row, so a stray change can be laid to it. The names end up in the test names, so
// they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    EachRefusal, SimulatedDriveProbe,
    ::testing::Values(
        ProbedRefusal{"hardLinks", {.hardLinks = true}, [](auto& d) { return !d.hardLinks; }},
        ProbedRefusal{
            "symbolicLinks", {.symbolicLinks = true}, [](auto& d) { return !d.symbolicLinks; }},
        ProbedRefusal{"exclusiveRename",
                      {.exclusiveRename = true},
                      [](auto& d) { return !d.exclusiveRename; }},
        ProbedRefusal{"names", {.names = true}, [](auto& d) { return !d.anyName; }},
        ProbedRefusal{"caseFolded", {.caseFolded = true}, [](auto& d) { return !d.caseSensitive; }},
        ProbedRefusal{"largestFile",
                      {.largestFile = 1'000'000},
                      [](auto& d) { return d.largestFile == 1'000'000; }},
        ProbedRefusal{"timeStep",
                      {.timeStepNanoseconds = 2'000'000'000},
                      [](auto& d) { return d.timeStepNanoseconds == 2'000'000'000; }}),
    [](const auto& info) { return info.param.name; });

TEST(SimulatedDrive, RefusesOnlyBelowItsFolderAndOnlyWhileItLasts) {
  test::TempDir folder;
  test::TempDir elsewhere;
  test::writeFile(folder / "a", "a");
  test::writeFile(elsewhere / "a", "a");
  {
    const test::SimulatedDrive drive(folder.path(), {.hardLinks = true, .names = true});
    EXPECT_EQ(::link((folder / "a").c_str(), (folder / "b").c_str()), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_FALSE(std::ofstream(folder / "q?"));
    EXPECT_EQ(::link((elsewhere / "a").c_str(), (elsewhere / "b").c_str()), 0);
    EXPECT_TRUE(std::ofstream(elsewhere / "q?"));
  }
  // link() fails with EEXIST where the new name is taken, so this also shows that the refused link
  // left no `b` behind.
  EXPECT_EQ(::link((folder / "a").c_str(), (folder / "b").c_str()), 0);
  EXPECT_TRUE(std::ofstream(folder / "q?"));
}

TEST(SimulatedDrive, AFoldedNameReachesTheFileAsFirstSpelt) {
  test::TempDir folder;
  const test::SimulatedDrive drive(folder.path(), {.caseFolded = true});
  test::writeFile(folder / "Manual.txt", "first");
  // O_EXCL would create the file if the name were free, so EEXIST shows that `manual.txt` was
  // taken for `Manual.txt`.
  const int fd = ::open((folder / "manual.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, EEXIST);
  test::writeFile(folder / "replacement", "second");
  ASSERT_EQ(::rename((folder / "replacement").c_str(), (folder / "MANUAL.TXT").c_str()), 0);
  EXPECT_EQ(test::readFile(folder / "manual.txt"), "second");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  // The rename changed the contents but not the spelling, and added no second entry.
  EXPECT_EQ(names, std::vector<std::string>{"Manual.txt"});
}

}  // namespace
}  // namespace lh

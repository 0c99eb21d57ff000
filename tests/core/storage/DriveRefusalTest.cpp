/*
 * Checks the words a user reads when a drive refuses a link, a name or a file's size. A table
 * pairs refusals built by hand with the full message expected, and the last test provokes real
 * errors from a write and a read. Both go through UserFacingError::from, once with the exception
 * itself and once with an exception pointer, and the two must agree.
 */
#include "core/storage/DriveRefusal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "core/storage/AtomicFile.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/UserFacingError.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

// Fills in only the two properties that the messages quote and leaves the rest at their defaults.
// An empty name stands for a file system that could not be named, and no largest file means no
// known limit.
DriveCapabilities drive(std::string name, std::optional<std::int64_t> largestFile = {}) {
  DriveCapabilities capabilities;
  capabilities.fileSystemName = std::move(name);
  capabilities.largestFile = largestFile;
  return capabilities;
}

struct Told {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string name;
  DriveRefusal refusal;
  UserFacingError expected;
};

class DriveRefusalTexts : public ::testing::TestWithParam<Told> {};

// Whatever handles the failure reads the drive's rule and what to do, never "Something went
// wrong" and the system's error.
TEST_P(DriveRefusalTexts, ReachTheUserAsTheDrivesRuleAndWhatToDo) {
  // Seen through the base class on purpose: the conversion has to find the DriveRefusal behind a
  // plain std::exception reference.
  const std::exception& thrown = GetParam().refusal;
  EXPECT_EQ(UserFacingError::from(thrown), GetParam().expected);
  // Takes the refusal itself, not the reference above, because make_exception_ptr copies by static
  // type and would cut the object down to a bare std::exception.
  EXPECT_EQ(UserFacingError::from(std::make_exception_ptr(GetParam().refusal)),
            GetParam().expected);
}

// The system error numbers differ from row to row, and none of them shows in the expected text.
// Advice given by the caller replaces the default advice, an unnamed drive loses the brackets
// after "This drive", and a refused name is shown without its folders. The size limit is worded by
// file system: FAT32 gets a fixed "4 GB" and a list of other formats, while 1,000,000 bytes on
// ext4 reads "1 MB" with general advice.
INSTANTIATE_TEST_SUITE_P(
    EachRule, DriveRefusalTexts,
    ::testing::Values(
        Told{"linksWithTheImportsOwnAdvice",
             DriveRefusal(DriveRefusal::Rule::symbolicLinks, "/media/stick/videos/local-1.mp4",
                          ENOSYS, drive("exFAT"),
                          "Turn on \u201cCopy videos into the library\u201d, or move the library "
                          "to a drive formatted ext4."),
             UserFacingError("Not possible on this drive",
                             "This drive (exFAT) cannot refer to files elsewhere. Turn on "
                             "\u201cCopy videos into the library\u201d, or move the library to a "
                             "drive formatted ext4.")},
        Told{"linksOnADriveOfNoKnownName",
             DriveRefusal(DriveRefusal::Rule::symbolicLinks, "/media/stick/x", EPERM, drive("")),
             UserFacingError("Not possible on this drive",
                             "This drive cannot refer to files elsewhere. Move the library to a "
                             "drive formatted ext4.")},
        Told{"names",
             DriveRefusal(DriveRefusal::Rule::names, "/media/stick/documents/What now?.txt", ENOENT,
                          drive("NTFS")),
             UserFacingError("Name not possible on this drive",
                             "This drive (NTFS) cannot keep the name \u201cWhat now?.txt\u201d, "
                             "since it refuses names with \\ : * ? \" < > | or a control "
                             "character, names ending in a dot or a space, and names Windows "
                             "keeps for devices (CON, NUL, COM1 \u2026). Rename it without these "
                             "and try again.")},
        Told{"caseClash",
             DriveRefusal::caseClash("/media/stick/backup/Manual.txt",
                                     "/media/stick/backup/manual.txt", drive("exFAT")),
             UserFacingError("Names differ only in case",
                             "Manual.txt and manual.txt differ only in case, which this drive "
                             "cannot keep apart. Rename one of them.")},
        Told{"fileSizeOnFAT32",
             DriveRefusal(DriveRefusal::Rule::fileSize, "/media/stick/zim/big.zim", EFBIG,
                          drive("FAT32", fat32LargestFile)),
             UserFacingError("File too large for this drive",
                             "This drive is formatted FAT32, which cannot hold files over 4 GB. "
                             "Move the library to a drive formatted exFAT, NTFS or ext4.")},
        Told{"fileSizeUnderAnotherLimit",
             DriveRefusal(DriveRefusal::Rule::fileSize, "/srv/library/zim/big.zim", EFBIG,
                          drive("ext4", 1'000'000)),
             UserFacingError("File too large for this drive",
                             "This drive cannot hold files over 1 MB. Move the library to a "
                             "drive that holds larger files.")}),
    [](const auto& info) { return info.param.name; });

// A write the drive refuses as too large (EFBIG) that no code turned into a DriveRefusal still
// reaches the user as the drive's rule, naming the drive of the file's folder; a file over a
// reader's own bound, which code throws as EFBIG on a read, is no matter of the drive. The limit
// this process is given stands in for FAT32's.
TEST(DriveRefusalTexts, AWritePastTheLargestFileIsToldAsTheDrivesRuleAndAReadOverItsBoundIsNot) {
  test::TempDir folder;
  // Ten bytes, one more than the bound of 9 that the read below is given.
  test::writeFile(folder / "journal", "0123456789");
  // Made after the journal is written and in force for both cases, so the read fails on its own
  // bound while the limit is active too.
  const test::FileSizeLimit limit(1'000'000);
  const struct {
    const char* why;
    // Kept as a function so that the failure happens inside the try block in the loop, not while
    // the table is being built.
    std::function<void()> work;
    UserFacingError told;
  } cases[] = {
      {"a write past the limit",
       [&] { AtomicFile::write(folder / "index.json", std::string(1'000'001, 'x')); },
       UserFacingError("File too large for this drive",
                       "This drive cannot hold files over 1 MB. Move the library to a drive that "
                       "holds larger files.")},
      {"a read over the reader's bound", [&] { LibraryTree(folder.path()).read("journal", 9); },
       UserFacingError(
           "Something went wrong",
           "Could not read \u201c" + (folder / "journal").string() + "\u201d: File too large")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      c.work();
      // Records the failure without leaving the test, so the other case still runs; FAIL would
      // return at once.
      ADD_FAILURE() << "no error";
    } catch (const FileError& failure) {
      // Both cases carry the same number, so the number alone cannot decide between the drive's
      // message and the general one.
      EXPECT_EQ(failure.errorNumber(), EFBIG);
      EXPECT_EQ(UserFacingError::from(failure), c.told);
      // Has to be called inside the handler, as current_exception gives a null pointer once the
      // exception has been dealt with.
      EXPECT_EQ(UserFacingError::from(std::current_exception()), c.told);
    }
  }
}

}  // namespace
}  // namespace lh

/*
 * Pins SHA-256 hashing to known digests for strings, byte buffers and files, then uses the
 * in-memory digest as the yardstick for files read in chunks. The remaining tests cover the error
 * for a file that cannot be read and the verify step, which keeps a matching file and deletes one
 * that does not match. Each test works in its own temporary folder.
 */
#include "core/storage/Checksum.h"

#include <gtest/gtest.h>

#include "core/storage/FileError.h"
#include "core/storage/UserFacingError.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

TEST(Checksum, KnownDigestsInLowerCaseHex) {
  struct Case {
    std::string data;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  test::TempDir folder;
  for (const auto& c : cases) {
    EXPECT_EQ(Checksum::sha256(c.data), c.digest);
    EXPECT_EQ(Checksum::sha256(bytesOf(c.data)), c.digest);
    // Every case reuses this one path, so the helper has to replace the old contents: bytes left
    // from the case before would change the digest.
    test::writeFile(folder / "file", c.data);
    EXPECT_EQ(Checksum::sha256File(folder / "file"), c.digest);
  }
}

TEST(Checksum, FilesAreReadInWholeChunksUntilAnEmptyRead) {
  struct Case {
    size_t size;
    size_t chunkSize;
    std::vector<std::int64_t> progress;
  };
  // Progress is a running total, not the size of each chunk: 7 bytes in chunks of 3 report 3, 6,
  // 7. The final empty read reports nothing, so an empty file gives no calls and a file of exactly
  // one chunk gives one.
  const Case cases[] = {
      {0, Checksum::defaultChunkSize, {}},
      {4'194'304, Checksum::defaultChunkSize, {4'194'304}},
      {4'194'305, Checksum::defaultChunkSize, {4'194'304, 4'194'305}},
      {7, 3, {3, 6, 7}},
  };
  test::TempDir folder;
  for (const auto& c : cases) {
    std::string contents(c.size, '\0');
    // The pattern repeats every 251 bytes, which does not divide the chunk size, so a full chunk
    // does not line up with the start of the pattern.
    for (size_t i = 0; i < c.size; ++i) contents[i] = static_cast<char>(i * 31 % 251);
    test::writeFile(folder / "file", contents);
    std::vector<std::int64_t> progress;
    const auto digest = Checksum::sha256File(folder / "file", c.chunkSize,
                                             [&](std::int64_t read) { progress.push_back(read); });
    EXPECT_EQ(digest, Checksum::sha256(contents)) << c.size;
    EXPECT_EQ(progress, c.progress) << c.size;
  }
}

TEST(Checksum, UnreadableFilesThrowTheFileSystemsError) {
  test::TempDir folder;
  // Caught by hand because EXPECT_THROW would check the type alone, while the number and the file
  // name in the message matter too.
  try {
    Checksum::sha256File(folder / "missing.zim");
    FAIL() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(error.errorNumber(), ENOENT);
    EXPECT_NE(std::string(error.what()).find("missing.zim"), std::string::npos);
  }
  // A folder opens but cannot be read.
  EXPECT_THROW(Checksum::sha256File(folder.path()), FileError);
}

TEST(Checksum, VerifyAcceptsCapitalLettersAndKeepsAGoodFile) {
  test::TempDir folder;
  test::writeFile(folder / "book.zim", "abc");
  // This is the digest of "abc" in capitals. Hashing yields lower case, so a plain string
  // comparison would reject, and delete, a good file.
  Checksum::verify(folder / "book.zim",
                   "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", "book.zim");
  EXPECT_TRUE(std::filesystem::exists(folder / "book.zim"));
}

TEST(Checksum, VerifyRemovesACorruptFileAndSaysSo) {
  test::TempDir folder;
  // One letter away from "abc", whose digest is the one expected below.
  test::writeFile(folder / "book.zim.part", "abd");
  std::vector<std::int64_t> progress;
  try {
    Checksum::verify(folder / "book.zim.part",
                     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                     "Wikipedia (medicine)", [&](std::int64_t read) { progress.push_back(read); });
    FAIL() << "no error";
  } catch (const UserFacingError& error) {
    // The message uses the display name passed to verify, not the name of the file on disk.
    EXPECT_EQ(error, UserFacingError("Checksum mismatch",
                                     "Wikipedia (medicine) did not match the checksum published in "
                                     "the manifest. The download is corrupt or the service is "
                                     "mid-publish.",
                                     "The partial file has been discarded. Check for updates "
                                     "again to retry the download."));
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "book.zim.part"));
  // A single report of 3 shows that all three bytes were read before the file was judged.
  EXPECT_EQ(progress, std::vector<std::int64_t>{3});
}

}  // namespace
}  // namespace lh

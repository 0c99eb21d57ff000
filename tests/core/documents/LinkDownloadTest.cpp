#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/documents/LinkDownload.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/DriveRefusal.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/UserFacingError.h"
#include "tests/fixtures/documents/LinkServer.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace lh {
namespace {

using namespace std::chrono_literals;

std::string titleOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const UserFacingError& error) {
    return error.title();
  } catch (const Cancelled&) {
    return "cancelled";
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
  return "";
}

TEST(LinkDownloadTest, KeepsFilesUnderSafeNamesAndReportsPages) {
  test::LinkServer server;
  test::TempDir staging;
  const struct {
    std::string path;
    std::optional<std::string> name;  // none: a page
  } cases[] = {
      {"/manual.pdf", "manual.pdf"},
      {"/redirect", "manual.pdf"},
      {"/files/Guide.PDF?x=1", "Guide.PDF"},
      {"/book", "book.epub"},
      {"/dir/", "download.pdf"},
      {"/dotdot", "dotdot"},
      {"/escape", "escape"},
      {"/colon", "a_b_c.pdf"},
      {"/landing", std::nullopt},
      {"/pdfx", std::nullopt},
  };
  for (const auto& testCase : cases) {
    const auto response = LinkDownload::fetch(server.url(testCase.path), staging.path(), 60s, {});
    if (!testCase.name) {
      EXPECT_EQ(response.file, std::nullopt) << testCase.path;
      EXPECT_EQ(response.mimeType, "text/html");
      continue;
    }
    ASSERT_TRUE(response.file) << testCase.path;
    EXPECT_EQ(response.file->filename(), *testCase.name) << testCase.path;
    // Each file in a fresh folder of its own inside staging.
    EXPECT_EQ(response.file->parent_path().parent_path(), staging.path());
    EXPECT_TRUE(fs::is_regular_file(*response.file));
  }
  EXPECT_EQ(LinkDownload::safeFileName("%2E%2E"), "download.pdf");
  EXPECT_EQ(LinkDownload::safeFileName(""), "download.pdf");
  EXPECT_EQ(LinkDownload::safeFileName("my%20guide.pdf"), "my guide.pdf");
}

TEST(LinkDownloadTest, FailsOnMissingFilesFakePDFsAndStops) {
  test::LinkServer server;
  test::TempDir staging;
  EXPECT_EQ(titleOf([&] { LinkDownload::fetch(server.url("/gone.pdf"), staging.path(), 60s, {}); }),
            "Not found");
  EXPECT_EQ(titleOf([&] { LinkDownload::fetch(server.url("/fake.pdf"), staging.path(), 60s, {}); }),
            "Not a PDF");
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  EXPECT_EQ(titleOf([&] {
              LinkDownload::fetch(server.url("/hang"), staging.path(), 60s, stop.get_token());
            }),
            "cancelled");
  // Nothing is left but empty folders.
  for (const auto& entry : fs::recursive_directory_iterator(staging.path())) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
}

bool isEmptyFolder(const fs::path& folder) {
  return fs::is_directory(folder) && fs::is_empty(folder);
}

constexpr std::int64_t MiB = 1024 * 1024;

// A file whose stated length is over the drive's largest (this process's file-size limit stands
// in for FAT32's 4 GB) is refused as the drive's rule before anything is made; one that states
// no length meets the limit as it is written and leaves nothing either. Either way staging is
// left as it was: a refused link used to leave an empty folder of its own there each time.
TEST(LinkDownloadTest, AFileOverTheDrivesLargestLeavesNothingInStaging) {
  test::LinkServer server;
  test::TempDir staging;
  const test::FileSizeLimit limit(MiB);
  const struct {
    std::string path;
    bool kept;
  } cases[] = {
      {"/sized/" + std::to_string(MiB + 1), false},
      {"/unsized/" + std::to_string(MiB + 1), false},
      {"/sized/" + std::to_string(MiB), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      const auto response = LinkDownload::fetch(server.url(c.path), staging.path(), 60s, {});
      ASSERT_TRUE(c.kept) << "no refusal";
      ASSERT_TRUE(response.file);
      EXPECT_EQ(fs::file_size(*response.file), static_cast<std::uintmax_t>(MiB));
      fs::remove_all(response.file->parent_path());
    } catch (const DriveRefusal& refusal) {
      EXPECT_FALSE(c.kept);
      EXPECT_TRUE(c.path.starts_with("/sized/")) << "a stated length is weighed before writing";
      test::expectToldTooLarge(refusal, MiB);
    } catch (const std::exception& error) {
      EXPECT_FALSE(c.kept);
      EXPECT_TRUE(c.path.starts_with("/unsized/")) << error.what();
      EXPECT_EQ(UserFacingError::from(error).title(), "File too large for this drive");
    }
    EXPECT_TRUE(isEmptyFolder(staging.path()));
  }
}

// On a small drive (a tmpfs of 128 MiB, as a stick is small) a file whose stated length would
// leave less than the 2 GB the library keeps free is refused before anything is made, with the
// rule in the message. The drive's largest file is weighed first: freeing space cannot help a
// file over it.
TEST(LinkDownloadTest, AStatedLengthWithoutTheRoomTheLibraryKeepsIsRefused) {
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
  test::TempDir dir;
  const auto staging = dir / "staging";
  if (const auto refused = test::mountTmpfs(staging)) GTEST_SKIP() << *refused;
  test::LinkServer server;
  const auto size = 8 * MiB;
  const auto url = server.url("/sized/" + std::to_string(size));
  try {
    LinkDownload::fetch(url, staging, 60s, {});
    ADD_FAILURE() << "no refusal";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "Not enough space");
    EXPECT_EQ(error.message(),
              "atlas.bin needs " + ByteFormat::string(size) +
                  ". The library keeps 2 GB of its drive free after every download; the drive "
                  "has " +
                  ByteFormat::string(LibraryLayout(staging).volumeCapacity().available) + " free.");
  }
  EXPECT_TRUE(isEmptyFolder(staging));

  const test::FileSizeLimit limit(MiB);
  try {
    LinkDownload::fetch(url, staging, 60s, {});
    ADD_FAILURE() << "no refusal";
  } catch (const DriveRefusal& refusal) {
    test::expectToldTooLarge(refusal, MiB);
  }
  EXPECT_TRUE(isEmptyFolder(staging));
}

}  // namespace
}  // namespace lh

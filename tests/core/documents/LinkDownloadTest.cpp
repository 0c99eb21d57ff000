#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/documents/LinkDownload.h"
#include "core/storage/UserFacingError.h"
#include "tests/fixtures/documents/LinkServer.h"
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

}  // namespace
}  // namespace lh

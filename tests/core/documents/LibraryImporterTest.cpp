#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>

#include "core/documents/LibraryImporter.h"
#include "core/pages/PageService.h"
#include "tests/core/documents/DocumentsFixture.h"
#include "tests/core/reference/FifoWatchdog.h"
#include "tests/fixtures/documents/DocumentFixtures.h"

namespace fs = std::filesystem;

namespace lh {
namespace {

const std::string sentence =
    "Keep the radio batteries warm and dry; cold batteries lose their charge quickly.";

using LibraryImporterTest = DocumentsFixture;

// Saved pages imported through the saved-page service, as the app model wires it.
LibraryImporter::PageImport pageImport(std::shared_ptr<PageService> pages) {
  return [pages](const fs::path& copy, const fs::path& original) {
    return !pages->importCopiedFile(copy, original, std::chrono::system_clock::now()).alreadySaved;
  };
}

TEST_F(LibraryImporterTest, ScansImportableFilesOutsideTheLibraryInPathOrder) {
  const fs::path folder = sources_.path();
  for (const char* name :
       {"b/manual.PDF", "a/notes.TXT", "a/page.HTM", "a/clip.mkv", "a/deep/er/book.md",
        "sheet.xlsx", ".hidden.pdf", ".git/x.pdf", "unpacked.epub/inner.txt"}) {
    test::writeFile(folder / name, "x");
  }
  fs::create_directories(folder / "folder.pdf");
  const LibraryImporter importer(service_, LibraryLayout(folder / "lib"));
  test::writeFile(folder / "lib" / "documents" / "in.pdf", "x");
  test::writeFile(folder / "library-sibling" / "x.pdf", "x");  // begins with the root's path
  std::vector<std::string> names;
  for (const fs::path& file : importer.scan(folder)) {
    names.push_back(fs::relative(file, folder).string());
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"a/clip.mkv", "a/deep/er/book.md", "a/notes.TXT",
                                      "a/page.HTM", "b/manual.PDF", "unpacked.epub/inner.txt"}));
  EXPECT_TRUE(importer.scan(folder / "missing").empty());
}

TEST_F(LibraryImporterTest, ImportsEachKindAndReportsAfterEveryFile) {
  const fs::path folder = sources_.path();
  test::writePDF(folder / "a.pdf", {{"Ham radio antenna guide. " + sentence}}, "Radio guide");
  test::writeFile(folder / "b.txt", sentence);
  test::writeFile(folder / "c.txt", sentence);  // same content as b.txt
  test::writeFile(folder / "d.html", "<html><title>New</title><p>New page</p></html>");
  test::writeFile(folder / "e.mp4", "video bytes");
  test::writeFile(layout_.pagesFolder() / "d.html", "<html><title>Old</title></html>");
  std::vector<fs::path> pagesImported;
  std::vector<std::pair<fs::path, bool>> videosImported;
  LibraryImporter importer(
      service_, layout_,
      [&](const fs::path& file, const fs::path&) {
        pagesImported.push_back(file);
        EXPECT_NE(test::readFile(file).find("New page"), std::string::npos);
        return true;
      },
      [&](const fs::path& file, bool copy) {
        videosImported.emplace_back(file, copy);
        return true;
      });
  std::vector<LibraryImporter::Progress> reports;
  const auto final = importer.importFolder(
      folder, false, [&](const LibraryImporter::Progress& p) { reports.push_back(p); });
  ASSERT_EQ(reports.size(), 5u + 2u);
  EXPECT_EQ(reports.front(), (LibraryImporter::Progress{.total = 5}));
  for (std::size_t i = 1; i <= 5; ++i) EXPECT_EQ(reports[i].scanned, static_cast<std::int64_t>(i));
  EXPECT_EQ(reports[2].current, "b.txt");
  EXPECT_EQ(reports.back(), final);
  EXPECT_EQ(final.scanned, 5);
  EXPECT_EQ(final.imported, 4);
  EXPECT_EQ(final.duplicates, 1);
  EXPECT_EQ(final.failed, 0);
  EXPECT_EQ(final.current, "");
  EXPECT_EQ(final.bySubject,
            (std::map<Subject, std::int64_t>{
                {Subject::communications, 1}, {Subject::general, 1}, {Subject::skills, 1}}));
  // A different page of the same name in "pages" is not the one imported.
  ASSERT_EQ(pagesImported.size(), 1u);
  EXPECT_EQ(pagesImported[0], layout_.pagesFolder() / "d-2.html");
  EXPECT_EQ(videosImported, (std::vector<std::pair<fs::path, bool>>{{folder / "e.mp4", false}}));
}

TEST_F(LibraryImporterTest, CountsEveryFailureAndListsTheFirst25) {
  for (int i = 0; i < 30; ++i)
    test::writeFile(sources_ / ("bad" + std::to_string(100 + i) + ".pdf"), "no");
  test::writeFile(sources_ / "page.html", "<p>x</p>");
  LibraryImporter importer(service_, layout_);  // no saved-page service
  const auto final = importer.importFolder(sources_.path(), true, {});
  EXPECT_EQ(final.failed, 31);
  ASSERT_EQ(final.errors.size(), 25u);
  EXPECT_EQ(final.errors[0].rfind("bad100.pdf: ", 0), 0u);
  EXPECT_EQ(final.errors[24].rfind("bad124.pdf: ", 0), 0u);
}

TEST_F(LibraryImporterTest, ImportsAPDFReadInPartAndListsWhatWasLeftOut) {
  if (!test::addressSpaceCanBeLimited) GTEST_SKIP() << "no memory limit under AddressSanitizer";
  // Its second page floods the reader with a million stacked glyphs: more than the memory
  // allowed.
  test::writeFile(sources_ / "flood.pdf",
                  test::makeTextFloodPDF({"Ham radio antenna guide. " + sentence},
                                         {.glyphs = 1'000'000, .stacked = true}));
  test::writePDF(sources_ / "plain.pdf", {{sentence}, {sentence}});
  // Time enough for the memory to run out first on a busy machine.
  PDFText::Limits limits;
  limits.timeToOpen = std::chrono::minutes(10);
  limits.timePerPage = std::chrono::minutes(10);
  limits.memoryBytes = 256 << 20;
  service_->setPDFLimits(limits);
  LibraryImporter importer(service_, layout_);
  const auto final = importer.importFolder(sources_.path(), true, {});
  EXPECT_EQ(final.imported, 2);
  EXPECT_EQ(final.failed, 0);
  EXPECT_EQ(final.errors, std::vector<std::string>{
                              "flood.pdf: only page 1 of 2 was read: page 2 needed more than the "
                              "256 MB of memory allowed"});
  std::map<std::string, std::int64_t> pages;
  for (const auto& document : service_->allDocuments())
    pages[document.fileName] = document.pageCount;
  EXPECT_EQ(pages, (std::map<std::string, std::int64_t>{{"flood.pdf", 1}, {"plain.pdf", 2}}));
}

// Every regular file below `root` whose bytes hold `text`.
std::vector<std::string> filesHolding(const fs::path& root, const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    if (test::readFile(entry.path()).find(text) != std::string::npos)
      found.push_back(entry.path().lexically_relative(root).string());
  }
  return found;
}

const std::string privateText = "door code 4471, bank PIN 9032";

// A folder from a stick, with links of every sort: only what lies inside it is ever read, and
// a file reached by several names is imported once.
TEST_F(LibraryImporterTest, LinksToFilesOutsideTheFolderAreNeverReadAndListedAsProblems) {
  test::TempDir home;
  test::writeFile(home / "private-codes", privateText);
  test::writeFile(home / "secret.pdf", privateText);
  test::writeFile(home / "shelf" / "diary.txt", privateText);
  const fs::path folder = sources_ / "stick";
  test::writeFile(folder / "guide.txt", sentence);
  test::writeFile(folder / ".drafts" / "plan.md", "Boil water for one full minute before use.");
  test::writeFile(folder / "blob", "not of any kind");
  struct Link {
    const char* name;
    fs::path to;
  };
  const Link links[] = {
      {"notes.txt", home / "private-codes"},                                   // outside, absolute
      {"sub/codes.pdf", "../../../" / home.path().filename() / "secret.pdf"},  // outside, relative
      {"hop", home / "private-codes"},  // a chain of links leading out
      {"chain.txt", "hop"},
      {"guide-again.txt", "guide.txt"},  // inside, taken already
      {"sub/guide-deeper.txt", "../guide-again.txt"},
      {"plan.md", ".drafts/plan.md"},  // inside, its file is hidden
      {"plan-too.md", ".drafts/plan.md"},
      {"named.pdf", "blob"},  // inside, of no kind
      {"dangling.pdf", "missing.pdf"},
      {"loop-a.txt", "loop-b.txt"},
      {"loop-b.txt", "loop-a.txt"},
      {"shelf", home / "shelf"},  // a folder: not entered
  };
  for (const auto& link : links) {
    fs::create_directories((folder / link.name).parent_path());
    fs::create_symlink(link.to, folder / link.name);
  }
  ASSERT_EQ(test::readFile(folder / "sub" / "codes.pdf"), privateText);

  LibraryImporter importer(service_, layout_);
  EXPECT_EQ(importer.scan(folder),
            (std::vector<fs::path>{folder / ".drafts" / "plan.md", folder / "guide.txt"}));
  const auto final = importer.importFolder(folder, true, {});
  EXPECT_EQ(final.total, 2);
  EXPECT_EQ(final.imported, 2);
  EXPECT_EQ(final.failed, 0);
  EXPECT_EQ(final.skipped, 3);
  const std::string why = ": It is a link to a file outside the folder, not imported.";
  EXPECT_EQ(final.errors,
            (std::vector<std::string>{"chain.txt" + why, "notes.txt" + why, "codes.pdf" + why}));
  EXPECT_EQ(count("documents"), 2);
  EXPECT_EQ(filesHolding(layout_.root(), "door code"), std::vector<std::string>{});
  EXPECT_EQ(test::readFile(home / "private-codes"), privateText);
}

// The scan saw a real file; by the time its turn comes it is a link leading out of the folder,
// or a folder on its way is.
TEST_F(LibraryImporterTest, AFileThatBecameALinkOutsideAfterTheScanIsNotRead) {
  test::TempDir home;
  test::writeFile(home / "private-codes", privateText);
  test::writeFile(home / "inner" / "b.txt", privateText);
  const fs::path folder = sources_.path();
  test::writeFile(folder / "a.txt", sentence);
  test::writeFile(folder / "b.txt", sentence + " Twice.");
  test::writeFile(folder / "inner" / "b.txt", sentence + " Three times.");
  LibraryImporter importer(service_, layout_);
  bool swapped = false;
  const auto final = importer.importFolder(folder, true, [&](const LibraryImporter::Progress&) {
    if (swapped) return;
    swapped = true;
    fs::remove(folder / "b.txt");
    fs::create_symlink(home / "private-codes", folder / "b.txt");
    fs::remove_all(folder / "inner");
    fs::create_symlink(home / "inner", folder / "inner");
  });
  EXPECT_EQ(final.total, 3);
  EXPECT_EQ(final.imported, 1);
  EXPECT_EQ(final.skipped, 2);
  EXPECT_EQ(final.errors.size(), 2u);
  EXPECT_EQ(filesHolding(layout_.root(), "door code"), std::vector<std::string>{});
}

TEST_F(LibraryImporterTest, StopsBeforeTheNextFile) {
  for (int i = 1; i <= 6; ++i) {
    test::writeFile(sources_ / ("f" + std::to_string(i) + ".txt"), sentence + std::to_string(i));
  }
  LibraryImporter importer(service_, layout_);
  std::stop_source stop;
  const auto final = importer.importFolder(
      sources_.path(), true,
      [&](const LibraryImporter::Progress& p) {
        if (p.scanned == 3) stop.request_stop();
      },
      stop.get_token());
  EXPECT_EQ(final.scanned, 3);
  EXPECT_EQ(final.imported, 3);
  EXPECT_EQ(final.current, "");
  EXPECT_EQ(count("documents"), 3);
  // The next run finishes the rest; what is there counts as duplicates.
  const auto rest = importer.importFolder(sources_.path(), true, {});
  EXPECT_EQ(rest.imported, 3);
  EXPECT_EQ(rest.duplicates, 3);
}

}  // namespace
}  // namespace lh

#include "core/documents/LocalVideoImport.h"
#include "core/videos/VideoLibraryService.h"

namespace lh {
namespace {

TEST_F(LibraryImporterTest, ImportsLocalVideosWithTheirSubtitlesOnce) {
  auto videos = std::make_shared<VideoLibraryService>(layout_, database_);
  LibraryImporter importer(service_, layout_, {}, [&](const fs::path& file, bool copy) {
    return LocalVideoImport::importVideo(*videos, layout_, file, copy);
  });
  test::writeFile(sources_ / "a" / "clip.mp4", "not really a video");
  test::writeFile(sources_ / "a" / "clip.vtt", "WEBVTT\n\n00:00.000 --> 00:02.000\nHello there\n");
  test::writeFile(sources_ / "a" / "clip.srt", "1\n00:00:00,000 --> 00:00:02,000\nHello\n");
  test::writeFile(sources_ / "b" / "clip.mp4", "another video of the same name");
  const auto final = importer.importFolder(sources_.path(), false, {});
  EXPECT_EQ(final.imported, 1);
  EXPECT_EQ(final.duplicates, 1);
  EXPECT_EQ(final.bySubject.at(Subject::skills), 1);
  const std::string id = LocalVideoImport::videoID("clip.mp4");
  EXPECT_EQ(id.size(), 18u);
  const fs::path folder = layout_.videosFolder();
  EXPECT_TRUE(fs::is_symlink(folder / (id + ".mp4")));
  EXPECT_TRUE(fs::is_regular_file(folder / (id + ".en.vtt")));
  EXPECT_FALSE(fs::is_symlink(folder / (id + ".en.vtt")));
  ASSERT_TRUE(videos->video(id).has_value());
  EXPECT_EQ(videos->video(id)->status, Video::Status::downloaded);
}

// A page the saved-page service refuses leaves nothing in "pages": no copy that every later
// opening of the library would try, and fail, to index again. A same-content file that was
// already there is not the import's to remove.
TEST_F(LibraryImporterTest, ARefusedPageLeavesNothingBehindInThePagesFolder) {
  auto pages = std::make_shared<PageService>(
      layout_, database_, PageArchiver(PageArchiver::Options{.maxPageBytes = 4096}));
  LibraryImporter importer(service_, layout_, pageImport(pages));
  const std::string big =
      "<html><title>Big</title><body>" + std::string(8192, 'x') + "</body></html>";
  test::writeFile(sources_ / "big.html", big);
  test::writeFile(sources_ / "small.html", "<html><title>Small</title><p>Fits</p></html>");
  const auto pageFiles = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(layout_.pagesFolder())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };

  auto final = importer.importFolder(sources_.path(), false, {});
  EXPECT_EQ(final.imported, 1);
  EXPECT_EQ(final.failed, 1);
  ASSERT_EQ(final.errors.size(), 1u);
  EXPECT_EQ(final.errors[0].rfind("big.html: ", 0), 0u) << final.errors[0];
  const auto listed = pages->allPages();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(pageFiles(), std::set<std::string>{listed[0].fileName});

  fs::remove(sources_ / "small.html");
  test::writeFile(layout_.pagesFolder() / "big.html", big);
  final = importer.importFolder(sources_.path(), false, {});
  EXPECT_EQ(final.failed, 1);
  EXPECT_EQ(pageFiles(), (std::set<std::string>{"big.html", listed[0].fileName}));
}

// A page imported from a folder names the file it came from, as an address that leads to it
// (not the copy the import made, which is gone once the page takes its id's name); importing
// the folder again finds its pages in the library, as it finds its documents, unless a page
// was changed since.
TEST_F(LibraryImporterTest, APageNamesItsOriginalAndIsADuplicateWhenImportedAgain) {
  auto pages = std::make_shared<PageService>(layout_, database_, PageArchiver());
  LibraryImporter importer(service_, layout_, pageImport(pages));
  const fs::path folder = sources_.path();
  const std::string question =
      "<html><head><title>What is this?</title></head><body><p>A sand filter.</p></body></html>";
  test::writeFile(folder / "What is this?.html", question);
  test::writeFile(folder / "saved.html",
                  "<html><head><meta name=\"larkspurhold-source\" "
                  "content=\"https://example.org/filters?a=1&amp;b=2\"><title>Filters</title>"
                  "</head><body><p>Charcoal.</p></body></html>");
  const auto urls = [&] {
    std::set<std::string> found;
    for (const auto& page : pages->allPages()) found.insert(page.url);
    return found;
  };
  const auto pageFiles = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(layout_.pagesFolder())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };

  auto tally = importer.importFolder(folder, true, {});
  EXPECT_EQ(tally.imported, 2);
  EXPECT_EQ(tally.duplicates, 0);
  const std::set<std::string> addresses{"file://" + folder.string() + "/What%20is%20this%3F.html",
                                        "https://example.org/filters?a=1&b=2"};
  EXPECT_EQ(urls(), addresses);
  const auto stored = pageFiles();
  EXPECT_EQ(stored.size(), 2u);

  tally = importer.importFolder(folder, true, {});
  EXPECT_EQ(tally.imported, 0);
  EXPECT_EQ(tally.duplicates, 2);
  EXPECT_EQ(urls(), addresses);
  EXPECT_EQ(pageFiles(), stored) << "a copy made to read a page stayed behind";

  test::writeFile(folder / "What is this?.html",
                  "<html><head><title>What is this?</title></head><body><p>A sand and gravel "
                  "filter.</p></body></html>");
  tally = importer.importFolder(folder, true, {});
  EXPECT_EQ(tally.imported, 1);
  EXPECT_EQ(tally.duplicates, 1);
  EXPECT_EQ(pages->allPages().size(), 2u);
  EXPECT_EQ(pages->search("gravel", 5, false).size(), 1u);
}

// What a drive from elsewhere may hold in its pages folder under the name of a page being
// imported: a pipe or a link to an endless device held the import for good, past Cancel, and a
// link to the user's own file of the same content became the page. Each is passed over unread,
// and the page takes the next name.
TEST(LibraryImporterPages, APipeOrALinkUnderAPagesNameIsPassedOverUnread) {
  using namespace std::chrono_literals;
  const std::string page =
      "<html><head><title>Filters</title></head><body><p>Sand and charcoal.</p></body></html>";
  test::TempDir home;
  test::writeFile(home / "copy-of-page.html", page);
  test::TempDir folder;
  test::writeFile(folder / "index.html", page);
  const struct {
    std::string name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
      {"a link to an endless device",
       [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
      {"a link to the user's file",
       [&](const fs::path& at) { fs::create_symlink(home / "copy-of-page.html", at); }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    test::TempDir drive;
    const LibraryLayout layout(drive / "library");
    layout.createIfNeeded();
    const auto database = std::make_shared<IndexDatabase>(layout.databaseURL());
    const auto pages = std::make_shared<PageService>(layout, database, PageArchiver());
    LibraryImporter importer(std::make_shared<DocumentService>(layout, database), layout,
                             pageImport(pages));
    const fs::path planted = layout.pagesFolder() / "index.html";
    testCase.plant(planted);
    const auto plantedType = fs::symlink_status(planted).type();

    LibraryImporter::Progress tally;
    {
      // A pipe opened for reading the usual way waits for a writer: one comes after a while.
      const test::FifoWatchdog watchdog(planted);
      std::stop_source cancel;
      auto run = std::async(std::launch::async, [&] {
        return importer.importFolder(folder.path(), true, {}, cancel.get_token());
      });
      if (run.wait_for(60s) != std::future_status::ready) cancel.request_stop();
      ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "the import did not end";
      tally = run.get();
      EXPECT_FALSE(watchdog.released()) << "the import waited on the pipe";
    }
    EXPECT_EQ(tally.imported, 1);
    EXPECT_EQ(tally.failed, 0) << (tally.errors.empty() ? "" : tally.errors.front());
    EXPECT_EQ(fs::symlink_status(planted).type(), plantedType);
    const auto saved = pages->allPages();
    ASSERT_EQ(saved.size(), 1u);
    const fs::path file = pages->fileURL(saved.front());
    EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
    EXPECT_EQ(test::readFile(file), page);
  }
}

// A subtitle found beside a video is copied into the library: a link to one elsewhere is not.
TEST_F(LibraryImporterTest, ASubtitleLinkLeadingOutsideTheVideosFolderIsNotCopied) {
  auto videos = std::make_shared<VideoLibraryService>(layout_, database_);
  LibraryImporter importer(service_, layout_, {}, [&](const fs::path& file, bool copy) {
    return LocalVideoImport::importVideo(*videos, layout_, file, copy);
  });
  test::TempDir home;
  test::writeFile(home / "codes.vtt", "WEBVTT\n\n00:00.000 --> 00:02.000\n" + privateText + "\n");
  test::writeFile(sources_ / "out" / "clip.mp4", "a video");
  fs::create_symlink(home / "codes.vtt", sources_ / "out" / "clip.vtt");
  test::writeFile(sources_ / "in" / "talk.mp4", "another video");
  test::writeFile(sources_ / "in" / "subs" / "talk.vtt",
                  "WEBVTT\n\n00:00.000 --> 00:02.000\nHello there\n");
  fs::create_symlink("subs/talk.vtt", sources_ / "in" / "talk.vtt");
  const auto final = importer.importFolder(sources_.path(), true, {});
  EXPECT_EQ(final.imported, 2);
  const fs::path folder = layout_.videosFolder();
  EXPECT_FALSE(fs::exists(folder / (LocalVideoImport::videoID("clip.mp4") + ".en.vtt")));
  EXPECT_TRUE(fs::is_regular_file(folder / (LocalVideoImport::videoID("talk.mp4") + ".en.vtt")));
  EXPECT_EQ(filesHolding(layout_.root(), "door code"), std::vector<std::string>{});
}

}  // namespace
}  // namespace lh

namespace lh {
namespace {

// Names at the length a drive keeps (255 bytes) became stored names that, with the hidden name
// of the copy written beside them, no drive keeps: every such file failed, told as "Something
// went wrong".
TEST_F(LibraryImporterTest, FilesWhoseNamesAreAtTheLengthLimitAreImportedUnderNamesThatFit) {
  auto pages = std::make_shared<PageService>(layout_, database_, PageArchiver());
  LibraryImporter importer(service_, layout_, pageImport(pages));
  const std::string longStem(251, 'w');
  const std::string water = "\u6c34";  // three bytes
  std::string wideStem;
  for (int i = 0; i < 83; ++i) wideStem += water;
  const fs::path folder = sources_.path();
  test::writeFile(folder / "a" / (longStem + ".txt"), sentence);
  // The same name with other content takes a numbered name, which must fit as well.
  test::writeFile(folder / "b" / (longStem + ".txt"), sentence + " Another note.");
  test::writeFile(folder / ("CON." + std::string(247, 'x') + ".txt"), sentence + " Device.");
  test::writePDF(folder / (wideStem + ".pdf"), {{"Antenna masts. " + sentence}});
  test::writeFile(folder / (std::string(250, 'p') + ".html"),
                  "<html><head><title>Long page</title></head><body><p>Sand and charcoal "
                  "filters.</p></body></html>");

  const auto tally = importer.importFolder(folder, true, {});
  EXPECT_EQ(tally.failed, 0) << (tally.errors.empty() ? "" : tally.errors.front());
  EXPECT_EQ(tally.imported, 5);
  EXPECT_EQ(pages->allPages().size(), 1u);
  std::set<std::string> names;
  for (const auto& document : service_->allDocuments()) names.insert(document.fileName);
  EXPECT_EQ(names,
            (std::set<std::string>{std::string(222, 'w') + ".txt", std::string(220, 'w') + "-2.txt",
                                   "CON_." + std::string(217, 'x') + ".txt",
                                   wideStem.substr(0, 222) + ".pdf"}));
  for (const auto& entry : fs::directory_iterator(layout_.documentsFolder())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

}  // namespace
}  // namespace lh

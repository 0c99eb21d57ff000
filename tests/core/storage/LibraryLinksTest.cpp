// A library drive from someone else may hold folders that are links to the user's own files.
// Every operation that removes, moves, renames or writes in the library is run here with each
// library folder made a link (relative and absolute) to such a folder, which holds files named
// like everything the operations touch; nothing in it may change.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/care/LibraryMaintenance.h"
#include "core/documents/DocumentService.h"
#include "core/documents/LibraryImporter.h"
#include "core/documents/LocalVideoImport.h"
#include "core/maps/MapsService.h"
#include "core/pages/PageArchiver.h"
#include "core/pages/PageService.h"
#include "core/storage/Archive.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"
#include "core/updates/Artefact.h"
#include "core/updates/ResumableDownloader.h"
#include "core/videos/VideoLibraryService.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using Category = LibraryLayout::Category;

// A map file as small as one can be: the 127-byte version 3 header, no tiles.
std::string emptyMap() {
  std::string bytes(127, '\0');
  bytes.replace(0, 8, std::string("PMTiles\x03", 8));
  return bytes;
}

// The library, the user's folder that one library folder leads to, and the services over them.
// The index lives apart, so that a linked "index" folder cannot take its journal elsewhere.
struct LinkedLibrary {
  test::TempDir temporary;
  LibraryLayout layout{temporary / "library"};
  fs::path victim = temporary / "victim";
  fs::path incoming = temporary / "incoming";
  std::shared_ptr<IndexDatabase> database;

  LinkedLibrary(Category linked, bool absoluteLink) {
    layout.createIfNeeded();
    database = std::make_shared<IndexDatabase>(temporary / "index.sqlite");
    // Named like what the library's own operations would touch in the folder.
    for (const std::string name : {"keep.txt",
                                   "sub/deeper.txt",
                                   "p1.html",
                                   "p1.json",
                                   "doc.txt",
                                   "doc.json",
                                   "world.pmtiles",
                                   "vid1.mp4",
                                   "vid1.jpg",
                                   "vid1.en.vtt",
                                   "vid1.json",
                                   "vid1.info.json",
                                   ".yt-dlp-archive.txt",
                                   "a-file.part",
                                   "a-file.part.state.json",
                                   ".extract-x/f",
                                   ".previous-x",
                                   ".installing-evil",
                                   ".unpacking-Ab12Cd/f",
                                   "catalogue.json"}) {
      test::writeFile(victim / name, "the user's own " + name);
    }
    const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(3);
    fs::last_write_time(victim / ".unpacking-Ab12Cd", earlier);
    const fs::path folder = layout.url(linked);
    fs::remove_all(folder);
    fs::create_symlink(absoluteLink ? victim : fs::path("../victim"), folder);

    test::writeFile(incoming / "notes.html",
                    "<html><title>Notes</title><body>Tie it.</body></html>");
    test::writeFile(incoming / "doc.txt", "A document the user imports.");
    test::writeFile(incoming / "clip.mp4", "not really a video");
    test::writeFile(incoming / "region.pmtiles", emptyMap());
  }

  PageService pages() const { return PageService(layout, database, PageArchiver()); }
  std::shared_ptr<DocumentService> documents() const {
    return std::make_shared<DocumentService>(layout, database);
  }
  VideoLibraryService videos() const { return VideoLibraryService(layout, database); }
  // Each import takes its own copy: a move leaves nothing for the next operation.
  fs::path fresh(const std::string& name) const {
    const auto copy = temporary / "fresh" / name;
    fs::create_directories(copy.parent_path());
    fs::copy_file(incoming / name, copy, fs::copy_options::overwrite_existing);
    return copy;
  }
};

struct EntryPoint {
  std::string name;
  std::function<void(LinkedLibrary&)> run;
};

std::vector<EntryPoint> entryPoints() {
  const Video video{.id = "vid1",
                    .fileName = "vid1.mp4",
                    .thumbnailFile = "vid1.jpg",
                    .subtitleFile = "vid1.en.vtt"};
  return {
      {"delete a saved page",
       [](auto& l) {
         SavedPage page;
         page.id = "p1";
         page.fileName = "p1.html";
         l.pages().deletePage(page);
       }},
      {"import a saved page",
       [](auto& l) {
         l.pages().importHTMLFile(l.fresh("notes.html"), "https://example.com/notes", std::nullopt,
                                  std::chrono::system_clock::now());
       }},
      {"index the pages folder", [](auto& l) { l.pages().reconcile(); }},
      {"delete a document",
       [](auto& l) {
         l.documents()->deleteDocument(LibraryDocument{.id = "d", .fileName = "doc.txt"}, true);
       }},
      {"import a document", [](auto& l) { l.documents()->importDocument(l.fresh("doc.txt")); }},
      {"re-index the documents", [](auto& l) { l.documents()->reindexAll(); }},
      {"delete a video", [video](auto& l) { l.videos().deleteDownload(video, false); }},
      {"finish a video download",
       [](auto& l) {
         l.videos().finalizeDownload("vid1", VideoQuality::p360, std::nullopt, std::nullopt);
       }},
      {"import a local video by copying",
       [](auto& l) {
         auto videos = l.videos();
         LocalVideoImport::importVideo(videos, l.layout, l.fresh("clip.mp4"), true);
       }},
      {"import a local video by linking",
       [](auto& l) {
         auto videos = l.videos();
         LocalVideoImport::importVideo(videos, l.layout, l.fresh("clip.mp4"), false);
       }},
      {"delete a map",
       [](auto& l) {
         MapsService(l.layout).deleteMap(OfflineMap{
             .fileURL = l.layout.mapsFolder() / "world.pmtiles", .name = "world.pmtiles"});
       }},
      {"install a map by copying",
       [](auto& l) { MapsService(l.layout).install(l.fresh("region.pmtiles"), false); }},
      {"install a map by moving",
       [](auto& l) { MapsService(l.layout).install(l.fresh("region.pmtiles"), true); }},
      {"import a page from a folder",
       [](auto& l) { LibraryImporter(l.documents(), l.layout).placePage(l.fresh("notes.html")); }},
      {"rebuild the index",
       [](auto& l) {
         auto documents = l.documents();
         LibraryMaintenance(l.layout, l.database, [documents] {
           return LibraryMaintenance::DocumentPass{
               .indexed = static_cast<int>(documents->reindexAll().indexed)};
         }).rebuildIndex();
       }},
      {"remove abandoned unpackings",
       [](auto& l) {
         Archive::removeAbandonedScratchFolders(l.layout.root(), fs::file_time_type::clock::now());
       }},
      {"download into staging",
       [](auto& l) {
         // Nothing listens there, and the call does not wait for the network to come back.
         ResumableDownloader::Configuration configuration;
         configuration.transfer.resourceSeconds = 1;
         configuration.connectivityRetryInterval = std::chrono::hours(1);
         const Artefact artefact{.id = "a", .path = "file", .sizeBytes = 10};
         ResumableDownloader(configuration)
             .download(artefact, "http://127.0.0.1:9/", l.layout.stagingFolder(), {});
       }},
  };
}

class LibraryLinks : public testing::TestWithParam<Category> {};

TEST_P(LibraryLinks, NoOperationChangesAnythingThroughTheLinkedFolder) {
  const Category category = GetParam();
  for (const bool absoluteLink : {false, true}) {
    LinkedLibrary library(category, absoluteLink);
    for (const auto& entry : entryPoints()) {
      // Taken anew for each, so that a failure names the operation that changed something.
      const auto before = test::treeDigest(library.victim);
      SCOPED_TRACE(entry.name + " with \u201c" + std::string(rawValue(category)) + "\u201d a " +
                   (absoluteLink ? "absolute" : "relative") + " link");
      try {
        entry.run(library);
      } catch (const std::exception&) {
        // Refusing is one right answer; doing the work in the library's own folders another.
      }
      EXPECT_EQ(test::treeDigest(library.victim), before);
      EXPECT_TRUE(fs::is_symlink(library.layout.url(category)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachLibraryFolder, LibraryLinks, testing::ValuesIn(allCases<Category>),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

}  // namespace
}  // namespace lh

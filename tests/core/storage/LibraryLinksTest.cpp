// A library drive from someone else may hold folders that are links to the user's own files.
// Every operation that removes, moves, renames or writes in the library is run here with each
// library folder made a link (relative and absolute) to such a folder, which holds files named
// like everything the operations touch; nothing in it may change. Every pass that reads the
// library's folders is run the same way, and nothing behind the link may even be opened.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/assistant/LocalModel.h"
#include "core/assistant/ModelProfile.h"
#include "core/care/BackupService.h"
#include "core/care/LibraryMaintenance.h"
#include "core/care/SharePages.h"
#include "core/documents/DocumentService.h"
#include "core/documents/LibraryImporter.h"
#include "core/documents/LocalVideoImport.h"
#include "core/maps/MapsService.h"
#include "core/pages/PageArchiver.h"
#include "core/pages/PageService.h"
#include "core/reference/KiwixServeService.h"
#include "core/storage/Archive.h"
#include "core/storage/Checksum.h"
#include "core/storage/Descriptor.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"
#include "core/updates/Artefact.h"
#include "core/updates/ResumableDownloader.h"
#include "core/videos/VideoLibraryService.h"
#include "core/videos/VideoSidecar.h"
#include "tests/fixtures/documents/DocumentFixtures.h"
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

// --- Reading ------------------------------------------------------------------------------------

// How a library folder leads to the user's folder: "../home", the folder's absolute path, or
// "/proc/self/cwd", which reaches the folder the app runs in without knowing its name.
enum class LinkForm { relative, absolute, workingFolder };

std::string describe(LinkForm form) {
  switch (form) {
    case LinkForm::relative:
      return "a relative link";
    case LinkForm::absolute:
      return "an absolute link";
    case LinkForm::workingFolder:
      return "a link to /proc/self/cwd";
  }
  return "";
}

// Everything that happens to a folder or the files directly in it, whoever does it (this process
// or a helper it starts): opening one included, so a folder listed or a file read through a link
// shows as surely as one changed.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder)
      : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!inotify_ || ::inotify_add_watch(inotify_.get(), folder.c_str(), IN_ALL_EVENTS) < 0) {
      throw std::runtime_error("cannot watch " + folder.string());
    }
  }

  // What happened since the last call, as "opened diary.epub" and the like ("." is the folder).
  std::vector<std::string> events() {
    std::vector<std::string> seen;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
      if (length <= 0) return seen;
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? std::string(event->name) : ".";
        seen.push_back(describe(event->mask) + " " + name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  static std::string describe(std::uint32_t mask) {
    if (mask & IN_OPEN) return "opened";
    if (mask & IN_ACCESS) return "read";
    if (mask & (IN_CREATE | IN_MOVED_TO)) return "created";
    if (mask & (IN_DELETE | IN_MOVED_FROM)) return "removed";
    if (mask & (IN_MODIFY | IN_ATTRIB)) return "changed";
    return "touched";
  }

  Descriptor inotify_;
};

// The word every file of the user's holds, so that any of them reaching the index shows.
constexpr std::string_view secretWord = "quokkamarmalade";

// A library whose one folder leads to a folder of the user's own files, named like everything
// the passes read there; the index (kept apart) holds rows that name them, as a drive's own
// index would. The files are flat in that folder, so that one watch sees them all.
struct LibraryOverUsersFiles {
  test::TempDir temporary;
  LibraryLayout layout{temporary / "library"};
  fs::path home = temporary / "home";
  std::shared_ptr<IndexDatabase> database;
  std::set<std::string> usersFiles;

  // `indexTemplate` is the index every library starts from, made by the first one: making an
  // index anew for each would cost most of the test's time.
  LibraryOverUsersFiles(Category linked, LinkForm form, const fs::path& indexTemplate) {
    layout.createIfNeeded();
    const std::string secret = "The safe's code is " + std::string(secretWord) + ".";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"private-notes.txt", secret},
        {"tax-return.pdf", test::makePDF({{secret}}, "Tax return")},
        {"p1.html", "<html><head><title>Bank</title></head><body>" + secret + "</body></html>"},
        {"p1.json", R"({"id":"p1","url":"https://bank.example/","title":"Bank",)"
                    R"("capturedAt":"2024-01-01T00:00:00Z","assetCount":0})"},
        {"vid1.mp4", "a video of the user's"},
        {"vid1.en.vtt", "WEBVTT\n\n00:00.000 --> 00:05.000\n" + secret + "\n"},
        {"vid1.json",
         VideoSidecar{
             .id = "vid1", .title = "Family", .fileName = "vid1.mp4", .subtitleFile = "vid1.en.vtt"}
             .encode()},
        {"world.pmtiles", emptyMap()},
        {"book.zim", "ZIM of the user's"},
        {"Qwen3-private.gguf", "a model of the user's"},
        {"dflash-private.gguf", "a drafter of the user's"},
        {"catalogue.json", R"({"catalogueVersion":"users","entries":[]})"},
    };
    for (const auto& [name, contents] : files) {
      test::writeFile(home / name, contents);
      usersFiles.insert(name);
    }
    test::writeZip(home / "diary.epub",
                   test::epubEntries("Diary", {{"Monday", secret + " " + secret + " " + secret}}));
    usersFiles.insert("diary.epub");
    if (!fs::exists(indexTemplate)) {
      database = std::make_shared<IndexDatabase>(indexTemplate);
      recordRows();
      database.reset();
    }
    fs::copy_file(indexTemplate, temporary / "index.sqlite");
    database = std::make_shared<IndexDatabase>(temporary / "index.sqlite");

    const fs::path folder = layout.url(linked);
    fs::remove_all(folder);
    switch (form) {
      case LinkForm::relative:
        fs::create_symlink("../home", folder);
        break;
      case LinkForm::absolute:
        fs::create_symlink(home, folder);
        break;
      case LinkForm::workingFolder:
        fs::create_symlink("/proc/self/cwd", folder);
        break;
    }
  }

  PageService pages() const { return PageService(layout, database, PageArchiver()); }
  std::shared_ptr<DocumentService> documents() const {
    return std::make_shared<DocumentService>(layout, database);
  }
  VideoLibraryService videos() const { return VideoLibraryService(layout, database); }
  LibraryMaintenance maintenance() const {
    return LibraryMaintenance(layout, database, [documents = documents()] {
      return LibraryMaintenance::DocumentPass{
          .indexed = static_cast<int>(documents->reindexAll().indexed)};
    });
  }

  // Nothing of the user's files is in the index: not their words, not their names.
  void expectNothingOfTheUsersFilesIndexed() const {
    EXPECT_TRUE(documents()->search(secretWord, 10, true).empty());
    EXPECT_TRUE(documents()->allDocuments().empty());
    EXPECT_TRUE(pages().search(secretWord, 10, true).empty());
    EXPECT_TRUE(videos().searchTranscripts(secretWord, 10, true).empty());
    EXPECT_TRUE(database->zimBooks().empty());
  }

 private:
  // The rows a drive's index would have for the files: installed artefacts with their digests
  // and a downloaded video.
  void recordRows() {
    const auto installed = [&](const std::string& id, ArtefactKind kind, const std::string& name) {
      database->upsertArtefact(
          InstalledArtefact{.id = id,
                            .kind = kind,
                            .path = name,
                            .fileName = name,
                            .sizeBytes = static_cast<std::int64_t>(fs::file_size(home / name)),
                            .sha256 = Checksum::sha256File(home / name)});
    };
    installed("zim-1", ArtefactKind::zim, "book.zim");
    installed("model-1", ArtefactKind::model, "Qwen3-private.gguf");
    installed("map-1", ArtefactKind::map, "world.pmtiles");
    installed("documents-1", ArtefactKind::documentPack, "private-notes.txt");
    installed("pages-1", ArtefactKind::pagePack, "p1.html");
    installed("videos-1", ArtefactKind::videoPack, "vid1.mp4");
    installed("catalogue", ArtefactKind::catalogue, "catalogue.json");
    videos().recordDownload(VideoSidecar{.id = "vid1", .title = "Family", .fileName = "vid1.mp4"},
                            std::int64_t{21});
  }
};

struct ReadingPass {
  std::string name;
  std::function<void(LibraryOverUsersFiles&)> run;
};

std::vector<ReadingPass> readingPasses() {
  return {
      {"re-index the documents", [](auto& l) { l.documents()->reindexAll(); }},
      {"read an EPUB's chapter titles",
       [](auto& l) {
         const LibraryDocument diary{.id = DocumentService::documentID("diary.epub"),
                                     .fileName = "diary.epub",
                                     .pageCount = 1,
                                     .kind = LibraryDocument::Kind::epub};
         EXPECT_TRUE(l.documents()->chapterTitles(diary).empty());
       }},
      {"reconcile the saved pages", [](auto& l) { l.pages().reconcile(); }},
      {"reconcile the videos", [](auto& l) { l.videos().reconcile(); }},
      {"list and read the maps",
       [](auto& l) {
         const MapsService maps(l.layout);
         EXPECT_TRUE(maps.maps().empty());
         EXPECT_FALSE(maps.fileURL("world.pmtiles"));
         EXPECT_TRUE(std::holds_alternative<MapsService::RangeRefusal>(
             maps.readMapRange("world.pmtiles", 0, 16)));
       }},
      {"list the reference books to serve",
       [](auto& l) { EXPECT_TRUE(KiwixServeService::libraryBooks(l.layout.zimFolder()).empty()); }},
      {"discover the models",
       [](auto& l) {
         EXPECT_TRUE(LocalModel::discover(l.layout.modelsFolder(), {}).empty());
         EXPECT_FALSE(drafterURL(ModelProfile::museGlimmer, l.layout.modelsFolder()));
       }},
      {"rebuild the index", [](auto& l) { l.maintenance().rebuildIndex(); }},
      {"verify the installed files",
       [](auto& l) {
         for (const auto& item : l.maintenance().verifyAll().items) {
           EXPECT_NE(item.detail, "checksum matches") << item.id;
         }
       }},
      {"share the library",
       [](auto& l) {
         const SharePages share(l.layout, l.database, {});
         for (const std::string target :
              {"/documents/private-notes.txt", "/documents/diary.epub", "/pages/p1.html",
               "/videos/vid1.mp4", "/maps/world.pmtiles"}) {
           EXPECT_EQ(share.route(target, std::nullopt).status, 404) << target;
         }
       }},
      {"back up the library",
       [](auto& l) {
         const auto destination = l.temporary / "backup";
         BackupService(l.layout, l.database).backup(destination);
         for (const auto& [path, kind] : test::treeDigest(destination)) {
           EXPECT_FALSE(l.usersFiles.contains(fs::path(path).filename().string())) << path;
         }
       }},
      {"measure the library", [](auto& l) { l.layout.storageReport(); }},
  };
}

// Runs `work` with the process's working folder set to `folder`, and puts it back.
void inWorkingFolder(const fs::path& folder, const std::function<void()>& work) {
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  try {
    work();
  } catch (...) {
    fs::current_path(before);
    throw;
  }
  fs::current_path(before);
}

class LibraryLinksRead : public testing::TestWithParam<Category> {};

TEST_P(LibraryLinksRead, NoPassReadsAnythingThroughTheLinkedFolder) {
  const Category category = GetParam();
  const test::TempDir templates;
  const fs::path indexTemplate = templates / "index.sqlite";
  for (const auto form : {LinkForm::relative, LinkForm::absolute, LinkForm::workingFolder}) {
    for (const auto& pass : readingPasses()) {
      SCOPED_TRACE(pass.name + " with \u201c" + std::string(rawValue(category)) + "\u201d " +
                   describe(form));
      LibraryOverUsersFiles library(category, form, indexTemplate);
      const auto before = test::treeDigest(library.home);
      inWorkingFolder(library.home, [&] {
        FolderWatch watch(library.home);
        try {
          pass.run(library);
        } catch (const std::exception&) {
          // Refusing is one right answer; reading only the library's own folders another.
        }
        EXPECT_EQ(watch.events(), std::vector<std::string>{});
      });
      EXPECT_EQ(test::treeDigest(library.home), before);
      EXPECT_TRUE(fs::is_symlink(library.layout.url(category)));
      library.expectNothingOfTheUsersFilesIndexed();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachLibraryFolder, LibraryLinksRead, testing::ValuesIn(allCases<Category>),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

}  // namespace
}  // namespace lh

/*
 * Exercises the on-disk shape of a library: the paths derived from its root, the creation of its
 * folders and marker, the marker's role in recognising a library, and the measuring of used and
 * free space. Tests that touch the disk work in their own temporary folders, so they don't depend
 * on one another. The list of subfolder names is the shared reference: its order is compared with
 * both the categories and the folders the layout reports.
 */
#include "core/storage/LibraryLayout.h"

#include "core/storage/FileError.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using Category = LibraryLayout::Category;
using test::readFile;
using test::TempDir;
using test::writeFile;

// The order matters: it must match the order of the Category values and of folders(), since both
// are compared with this list element by element.
const std::vector<std::string> subfolderNames = {"zim",  "videos", "pages", "documents",
                                                 "maps", "models", "index", "staging"};

TEST(LibraryLayout, NamesItsFoldersAndFilesUnderAStandardizedRoot) {
  // The root is normalised on construction: "." goes, "old/.." cancels out and the trailing slash
  // is dropped, so two spellings of one path compare equal.
  const LibraryLayout layout("/media/drive/./old/../Library/");
  EXPECT_EQ(layout, LibraryLayout("/media/drive/Library"));
  EXPECT_EQ(layout.root(), fs::path("/media/drive/Library"));
  EXPECT_EQ(layout.markerURL(), fs::path("/media/drive/Library/.larkspurhold-library"));
  EXPECT_EQ(layout.databaseURL(), fs::path("/media/drive/Library/index/library.sqlite"));
  EXPECT_EQ(layout.catalogueURL(), fs::path("/media/drive/Library/index/catalogue.json"));
  EXPECT_EQ(layout.ytDlpArchiveURL(), fs::path("/media/drive/Library/videos/.yt-dlp-archive.txt"));
  EXPECT_EQ(layout.folder(ArtefactKind::videoPack), layout.videosFolder());
  EXPECT_EQ(layout.folder(ArtefactKind::catalogue), layout.indexFolder());

  // folders() lists the root before its subfolders, so a parent comes ahead of what it holds.
  std::vector<fs::path> expected{layout.root()};
  for (const auto& name : subfolderNames) expected.push_back(layout.root() / name);
  EXPECT_EQ(layout.folders(), expected);
}

TEST(LibraryLayout, CategoriesKeepTheirFolderNamesAndTitles) {
  std::vector<std::string> names;
  for (const Category category : allCases<Category>) {
    names.emplace_back(rawValue(category));
    // Each name must parse back to the category it came from; matching is case-sensitive, as "Zim"
    // below shows.
    EXPECT_EQ(parseCategory(rawValue(category)), category);
  }
  EXPECT_EQ(names, subfolderNames);
  EXPECT_EQ(title(Category::zim), "Reference (ZIM)");
  EXPECT_EQ(title(Category::staging), "In-progress downloads");
  EXPECT_EQ(parseCategory("Zim"), std::nullopt);
}

TEST(LibraryLayout, CreatesTheStructureOnceAndKeepsAnEditedMarker) {
  TempDir dir;
  // None of these parents exists yet, so creation has to make the whole chain down to the root.
  const LibraryLayout layout(dir.path() / "not" / "yet" / "Library");
  layout.createIfNeeded();
  for (const auto& folder : layout.folders()) EXPECT_TRUE(fs::is_directory(folder)) << folder;
  EXPECT_EQ(readFile(layout.markerURL()), "Larkspurhold library. Do not rename subfolders.\n");
  EXPECT_EQ(fs::file_size(layout.markerURL()), 48u);
  EXPECT_TRUE(LibraryLayout::isLibrary(layout.root()));

  writeFile(layout.markerURL(), "edited by hand");
  writeFile(layout.zimFolder() / "book.zim", "kept");
  // A second call on an existing library must leave both the marker's text and the stored files as
  // they are.
  layout.createIfNeeded();
  EXPECT_EQ(readFile(layout.markerURL()), "edited by hand");
  EXPECT_EQ(readFile(layout.zimFolder() / "book.zim"), "kept");
  // Nothing beside the marker and the subfolders (no temporary files left behind).
  EXPECT_EQ(std::distance(fs::directory_iterator(layout.root()), fs::directory_iterator()), 9);
}

TEST(LibraryLayout, ConcurrentCreationSucceedsEverywhere) {
  TempDir dir;
  const LibraryLayout layout(dir.path() / "Library");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int n = 0; n < 4; ++n) {
    // Capturing by reference works because the threads are joined before layout and failures go
    // out of scope. Exceptions are caught inside the thread, as one escaping it would terminate
    // the whole test program.
    threads.emplace_back([&] {
      try {
        layout.createIfNeeded();
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // The four writers must leave one complete marker, neither cut short nor repeated.
  EXPECT_EQ(readFile(layout.markerURL()), LibraryLayout::markerText);
}

TEST(LibraryLayout, AFileInTheWayOfAFolderStopsCreation) {
  TempDir dir;
  const LibraryLayout layout(dir.path());
  // "pages" is third in creation order, so zim and videos come before the obstacle and documents
  // after it.
  writeFile(layout.pagesFolder(), "a file, not a folder");
  try {
    layout.createIfNeeded();
    ADD_FAILURE() << "created a folder where a file is";
  } catch (const FileError& error) {
    EXPECT_EQ(error.path(), layout.pagesFolder());
    EXPECT_NE(error.errorNumber(), 0);
  }
  EXPECT_TRUE(fs::is_directory(layout.videosFolder()));   // made before the failure
  EXPECT_FALSE(fs::exists(layout.documentsFolder()));     // not after it
  // The marker is what makes a folder a library, so a creation that stopped halfway must not leave
  // one.
  EXPECT_FALSE(LibraryLayout::isLibrary(layout.root()));  // and no marker
}

TEST(LibraryLayout, OnlyTheMarkerMakesALibrary) {
  TempDir dir;
  const fs::path allFolders = dir.path() / "folders";
  for (const auto& name : subfolderNames) fs::create_directories(allFolders / name);
  EXPECT_FALSE(LibraryLayout::isLibrary(allFolders));

  const fs::path onlyMarker = dir.path() / "marker";
  // An empty marker is enough: its presence counts, not its text.
  writeFile(onlyMarker / ".larkspurhold-library", "");
  EXPECT_TRUE(LibraryLayout::isLibrary(onlyMarker));

  const fs::path danglingMarker = dir.path() / "link";
  fs::create_directories(danglingMarker);
  fs::create_symlink(dir.path() / "nowhere", danglingMarker / ".larkspurhold-library");
  // The link's target doesn't exist, so a check that followed links would answer false here; the
  // marker's own entry is what counts.
  EXPECT_TRUE(LibraryLayout::isLibrary(danglingMarker));

  EXPECT_FALSE(LibraryLayout::isLibrary(dir.path() / "missing"));
}

// Allocated size of a file as the file system reports it.
std::int64_t allocated(const fs::path& file) {
  // lstat measures a link itself rather than its target. st_blocks counts units of 512 bytes
  // whatever the file system's block size, hence the factor below.
  struct stat status {};
  EXPECT_EQ(lstat(file.c_str(), &status), 0) << file;
  return static_cast<std::int64_t>(status.st_blocks) * 512;
}

TEST(LibraryLayout, StorageReportCountsAllocatedBytesOfVisibleRegularFiles) {
  TempDir dir;
  TempDir elsewhere;
  const LibraryLayout layout(dir.path() / "Library");
  layout.createIfNeeded();

  // Documents: a plain file, one in a subfolder, and links to big files that must not count.
  writeFile(layout.documentsFolder() / "a.pdf", std::string(10'000, 'a'));
  writeFile(layout.documentsFolder() / "sub" / "b.pdf", std::string(70'000, 'b'));
  writeFile(elsewhere / "big.bin", std::string(1'000'000, 'x'));
  fs::create_symlink(elsewhere / "big.bin", layout.documentsFolder() / "link.pdf");
  fs::create_directory_symlink(elsewhere.path(), layout.documentsFolder() / "linked-folder");
  const std::int64_t documents = allocated(layout.documentsFolder() / "a.pdf") +
                                 allocated(layout.documentsFolder() / "sub" / "b.pdf");
  // Guards against a comparison of zeros later. With 4096-byte blocks, for example, the files take
  // 12,288 + 73,728 = 86,016 bytes.
  EXPECT_GE(documents, 80'000);

  // Videos: only hidden files and a hidden folder.
  writeFile(layout.ytDlpArchiveURL(), std::string(50'000, 'v'));
  // The file's own name is visible, but its parent is hidden, so the walk must skip the hidden
  // folder with all it holds.
  writeFile(layout.videosFolder() / ".cache" / "visible-inside-hidden.mp4",
            std::string(50'000, 'v'));

  // Maps: a sparse file counts what it occupies, not its length.
  { std::ofstream(layout.mapsFolder() / "world.pmtiles"); }
  // Growing the file this way writes no data, which leaves a hole where the file system supports
  // one.
  fs::resize_file(layout.mapsFolder() / "world.pmtiles", 1'000'000'000);

  // Models: the folder itself is a link to another place.
  fs::remove(layout.modelsFolder());
  fs::create_directory_symlink(elsewhere.path(), layout.modelsFolder());

  // Staging: deleted.
  fs::remove(layout.stagingFolder());

  const auto report = layout.storageReport();
  // Categories with nothing to count, even one whose folder is gone, still get an entry, so the
  // at() calls below don't throw.
  ASSERT_EQ(report.bytesByCategory.size(), 8u);
  EXPECT_EQ(report.bytesByCategory.at(Category::documents), documents);
  EXPECT_EQ(report.bytesByCategory.at(Category::videos), 0);
  EXPECT_LT(report.bytesByCategory.at(Category::maps), 1'000'000);
  EXPECT_EQ(report.bytesByCategory.at(Category::models), 0);
  EXPECT_EQ(report.bytesByCategory.at(Category::staging), 0);
  // The other folders hold nothing that counts, so documents and maps make up the whole total.
  EXPECT_EQ(report.totalBytes(), documents + report.bytesByCategory.at(Category::maps));
  EXPECT_GT(report.volumeTotalBytes, 0);
  EXPECT_GT(report.volumeFreeBytes, 0);
  EXPECT_LE(report.volumeFreeBytes, report.volumeTotalBytes);
  EXPECT_EQ(LibraryLayout::folderSize(dir.path() / "missing"), 0);
}

TEST(LibraryLayout, RoomMeansMoreThanTheMarginLeftOver) {
  // The margin is 2 GiB. Needing 100 bytes with 101 + margin available leaves margin + 1, which
  // fits; one byte less leaves exactly the margin, which doesn't.
  constexpr std::int64_t margin = 2'147'483'648;
  const struct {
    std::int64_t needed;
    std::int64_t available;
    bool fits;
  } cases[] = {
      {100, 100 + margin, false},  // exactly the margin left is not enough
      {100, 101 + margin, true},
      {0, 0, false},  // an unknown volume never has room
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), false},
      {0, std::numeric_limits<std::int64_t>::max(), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LibraryLayout::fits(c.needed, c.available), c.fits) << c.needed << " " << c.available;

  const LibraryLayout missing("/no/such/volume/anywhere");
  // A volume that can't be queried yields the default capacity instead of an exception, and then
  // even a request for 0 bytes is refused.
  EXPECT_EQ(missing.volumeCapacity(), LibraryLayout::VolumeCapacity{});
  EXPECT_FALSE(missing.hasRoom(0));
}

}  // namespace
}  // namespace lh

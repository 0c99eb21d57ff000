// Moving files to the trash: the home trash for items on its drive, a drive's own trash (a
// real tmpfs in a private mount namespace) for items elsewhere, and removal when no trash takes
// the item.

#include "core/storage/Trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "core/storage/FileError.h"
#include "core/storage/LibraryTree.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

// Reads the variable anew on each call. It must be set before these tests run, since building a
// path from the null pointer getenv gives for an unset variable is undefined behaviour.
fs::path homeTrash() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash"; }

// Takes the name the item has in the trash, not the one it had before. An item stored as
// "map.pmtiles.2" has its record in "info/map.pmtiles.2.trashinfo".
std::string infoOf(const fs::path& trash, const std::string& name) {
  return test::readFile(trash / "info" / (name + ".trashinfo"));
}

TEST(Trash, AFileGoesToTheHomeTrashWithWhereItCameFrom) {
  test::TempDir dir;
  const fs::path file = dir / "Field notes #1 (grüne).txt";
  test::writeFile(file, "keep me");

  const fs::path trashed = moveToTrash(file);

  EXPECT_EQ(trashed, homeTrash() / "files" / "Field notes #1 (grüne).txt");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(test::readFile(trashed), "keep me");
  const std::string info = infoOf(homeTrash(), "Field notes #1 (grüne).txt");
  // The record holds the path percent-encoded byte by byte: a blank becomes %20, "#" becomes %23,
  // the brackets %28 and %29, and "ü" its two UTF-8 bytes %C3%BC, while slashes stay. The folder
  // is made canonical first, because the temporary folder may itself be reached through a link.
  const std::string expectedPath =
      fs::canonical(dir.path()).string() + "/Field%20notes%20%231%20%28gr%C3%BCne%29.txt";
  // regex_match has to cover the whole text, so an extra line or a missing final line break fails
  // here. The path is compared on its own below, where its characters need no escaping for a
  // pattern.
  EXPECT_TRUE(std::regex_match(
      info, std::regex("\\[Trash Info\\]\nPath=(.*)\n"
                       "DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;
  EXPECT_NE(info.find("Path=" + expectedPath + "\n"), std::string::npos) << info;
}

TEST(Trash, ItemsOfOneNameTakeTheirOwnPlacesAndFoldersAndLinksGoWhole) {
  test::TempDir dir;
  test::writeFile(dir / "a" / "map.pmtiles", "first");
  test::writeFile(dir / "b" / "map.pmtiles", "second");
  test::writeFile(dir / "book.epub.d" / "OEBPS" / "ch1.xhtml", "<p/>");
  test::writeFile(dir / "target.txt", "stays");
  fs::create_symlink(dir / "target.txt", dir / "link.txt");

  // The order of these two calls matters: the first to arrive keeps the plain name and the second
  // gets ".2" appended after the extension.
  const fs::path first = moveToTrash(dir / "a" / "map.pmtiles");
  const fs::path second = moveToTrash(dir / "b" / "map.pmtiles");
  const fs::path folder = moveToTrash(dir / "book.epub.d");
  const fs::path link = moveToTrash(dir / "link.txt");

  EXPECT_EQ(first.filename(), "map.pmtiles");
  EXPECT_EQ(second.filename(), "map.pmtiles.2");
  EXPECT_EQ(test::readFile(first), "first");
  EXPECT_EQ(test::readFile(second), "second");
  // Looking for the parent folder "b" shows that the second record names its own origin and not
  // that of the first file with this name.
  EXPECT_NE(infoOf(homeTrash(), "map.pmtiles.2").find("/b/map.pmtiles\n"), std::string::npos);
  EXPECT_EQ(test::readFile(folder / "OEBPS" / "ch1.xhtml"), "<p/>");
  // is_symlink looks at the entry itself, so this holds only if the link was moved and not the
  // file it points to.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::readFile(dir / "target.txt"), "stays");
}

TEST(Trash, AMissingItemIsAnErrorAndLeavesNoInfoBehind) {
  test::TempDir dir;
  EXPECT_THROW(moveToTrash(dir / "gone.pdf"), FileError);
  // A record without its item would show up in the trash as something that cannot be restored.
  EXPECT_FALSE(fs::exists(homeTrash() / "info" / "gone.pdf.trashinfo"));
}

TEST(Trash, TrashOrRemoveFallsBackToRemovalWhenNoTrashTakesTheItem) {
  test::TempDir dir;
  test::writeFile(dir / "page.html", "<p>saved</p>");
  test::writeFile(dir / "folder" / "inner.txt", "x");
  // An item that does not exist gives a result here, where moveToTrash throws.
  EXPECT_EQ(trashOrRemove(dir / "never-there.html"), Disposal::absent);
  EXPECT_EQ(trashOrRemove(dir / "page.html"), Disposal::trashed);

  // A home trash that is a file, not a folder: nothing can be put in it.
  fs::remove_all(homeTrash());
  // The move above has already created the trash folder, so it had to be removed before a plain
  // file could take its path.
  test::writeFile(homeTrash(), "not a folder");
  // The failed move must leave the folder and its contents where they were, because the fallback
  // below still has to find and remove them.
  EXPECT_THROW(moveToTrash(dir / "folder"), FileError);
  EXPECT_TRUE(fs::exists(dir / "folder" / "inner.txt"));
  EXPECT_EQ(trashOrRemove(dir / "folder"), Disposal::removed);
  EXPECT_FALSE(fs::exists(dir / "folder"));
}

TEST(Trash, AnItemBelowALibraryRootIsTrashedOnlyWhenNoFolderOnTheWayIsALink) {
  test::TempDir dir;
  const auto chosen = dir / "chosen";  // the root may itself be reached through a link
  fs::create_directories(dir / "library" / "pages");
  fs::create_symlink(dir / "library", chosen);
  test::writeFile(dir / "library" / "pages" / "p.html", "<p>saved</p>");
  test::writeFile(dir / "victim" / "keep.html", "the user's own");
  // A relative link target is resolved from the folder that holds the link, so "library/documents"
  // leads to "victim" beside the library.
  fs::create_symlink("../victim", dir / "library" / "documents");
  const LibraryTree library(chosen);

  // An absolute path below the root works as well as the relative ones used further down. The link
  // in the root itself is accepted.
  const fs::path trashed = moveToTrash(library, chosen / "pages" / "p.html");
  EXPECT_EQ(test::readFile(trashed), "<p>saved</p>");
  EXPECT_NE(infoOf(homeTrash(), "p.html")
                .find("Path=" + (fs::canonical(dir.path()) / "library/pages/p.html").string()),
            std::string::npos)
      << "the info file records the real place";

  EXPECT_THROW(moveToTrash(library, "documents/keep.html"), LinkInLibrary);
  // The item is left alone and not removed: a removal would follow the same link and delete a file
  // outside the library.
  EXPECT_EQ(trashOrRemove(library, "documents/keep.html"), Disposal::left);
  EXPECT_EQ(trashOrRemove(library, "pages/never-there.html"), Disposal::absent);
  EXPECT_EQ(test::readFile(dir / "victim" / "keep.html"), "the user's own");
}

// The mount made here exists only in the private namespace, so the real system keeps its mounts.
TEST(TrashOnAnotherDrive, GoesToTheDrivesOwnTrashWithAPathRelativeToTheDrive) {
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
  test::TempDir dir;
  const fs::path drive = dir / "drive";
  // Some systems do not let a test mount anything. The test is then skipped with the reason given,
  // not failed.
  if (auto refused = test::mountTmpfs(drive)) GTEST_SKIP() << *refused;
  test::writeFile(drive / "Library" / "maps" / "alps.pmtiles", "tiles");
  test::writeFile(drive / "Library" / "maps" / "andes.pmtiles", "more tiles");
  const std::string uid = std::to_string(::getuid());

  // No shared trash on the drive: a private one of this user's, made 0700.
  const fs::path trashed = moveToTrash(drive / "Library" / "maps" / "alps.pmtiles");
  const fs::path own = drive / (".Trash-" + uid);
  EXPECT_EQ(trashed, own / "files" / "alps.pmtiles");
  struct stat info {};
  ASSERT_EQ(::stat(own.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions to
  // compare.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The path starts at the drive's top folder and not at "/", so the record still fits when the
  // drive is mounted somewhere else.
  EXPECT_NE(infoOf(own, "alps.pmtiles").find("\nPath=Library/maps/alps.pmtiles\n"),
            std::string::npos);

  // The administrator's shared trash, sticky, is preferred; without the sticky bit it is not.
  fs::create_directory(drive / ".Trash");
  ::chmod((drive / ".Trash").c_str(), 01777);
  // Inside the shared trash each user has a folder named by the user id, and "files" and "info"
  // lie below that.
  EXPECT_EQ(moveToTrash(drive / "Library" / "maps" / "andes.pmtiles"),
            drive / ".Trash" / uid / "files" / "andes.pmtiles");
  test::writeFile(drive / "notes.txt", "n");
  ::chmod((drive / ".Trash").c_str(), 0777);
  // The private trash made by the first move is still there and is used again once the shared one
  // no longer qualifies.
  EXPECT_EQ(moveToTrash(drive / "notes.txt"), own / "files" / "notes.txt");
}

}  // namespace
}  // namespace lh

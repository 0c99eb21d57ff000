#include "core/storage/Archive.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/storage/UserFacingError.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

// Runs a Python script (the standard library's zipfile and tarfile write archives as other tools
// do, including entries no careful tool would write) with the given arguments.
void runPython(const test::TempDir& folder, const std::string& script, const std::string& args) {
  test::writeFile(folder / "make.py", script);
  const std::string command = "python3 '" + (folder / "make.py").string() + "' " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Every file below `root` (links included, not followed), as relative paths.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.push_back(fs::relative(entry.path(), root).string() + (entry.is_symlink()     ? "@"
                                                                 : entry.is_directory() ? "/"
                                                                                        : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

UserFacingError extractionError(const fs::path& archive, const fs::path& destination) {
  try {
    Archive::extract(archive, destination);
  } catch (const UserFacingError& error) {
    return error;
  }
  ADD_FAILURE() << archive << " was unpacked";
  return UserFacingError("", "");
}

TEST(Archive, UnpacksAnEpubBookAndATarGz) {
  test::TempDir folder;
  runPython(folder, R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as book:
    book.writestr(zipfile.ZipInfo('mimetype'), 'application/epub+zip')
    book.writestr('META-INF/container.xml', '<container><rootfiles><rootfile full-path="OEBPS/content.opf"/></rootfiles></container>')
    book.writestr('OEBPS/content.opf', '<package/>', compress_type=zipfile.ZIP_DEFLATED)
    book.writestr('OEBPS/Text/chapter1.xhtml', '<p>' + 'Boil water for one minute. ' * 200 + '</p>', compress_type=zipfile.ZIP_DEFLATED)
)",
            "'" + (folder / "Field Guide.epub").string() + "'");
  const fs::path book = folder / "book";
  fs::create_directories(book / "OEBPS");
  test::writeFile(book / "OEBPS" / "content.opf", "stale copy");  // written over
  Archive::extract(folder / "Field Guide.epub", book);
  EXPECT_EQ(listing(book), (std::vector<std::string>{
                               "META-INF/", "META-INF/container.xml", "OEBPS/", "OEBPS/Text/",
                               "OEBPS/Text/chapter1.xhtml", "OEBPS/content.opf", "mimetype"}));
  EXPECT_EQ(test::readFile(book / "mimetype"), "application/epub+zip");
  EXPECT_EQ(test::readFile(book / "OEBPS" / "content.opf"), "<package/>");
  EXPECT_EQ(test::readFile(book / "OEBPS" / "Text" / "chapter1.xhtml").size(), 5407u);

  const fs::path source = folder / "maps";
  test::writeFile(source / "region" / "tiles.pmtiles", std::string(100'000, 'x'));
  test::writeFile(source / "README", "offline maps\n");
  const std::string tar = "tar czf '" + (folder / "maps.tar.gz").string() + "' -C '" +
                          source.string() + "' region README";
  ASSERT_EQ(std::system(tar.c_str()), 0);
  const fs::path unpacked = folder / "unpacked";
  fs::create_directories(unpacked);
  Archive::extract(folder / "maps.tar.gz", unpacked);
  EXPECT_EQ(listing(unpacked),
            (std::vector<std::string>{"README", "region/", "region/tiles.pmtiles"}));
  EXPECT_EQ(test::readFile(unpacked / "region" / "tiles.pmtiles"), std::string(100'000, 'x'));
}

// Archives that try to write outside the destination, made in one run; argv[1] is the folder
// for the archives, argv[2] the folder outside the destination.
constexpr const char* hostileArchives = R"(
import io, sys, tarfile, zipfile
folder, outside = sys.argv[1], sys.argv[2]

def tar(name, *entries):
    with tarfile.open(folder + '/' + name, 'w') as t:
        for info, data in entries:
            info.size = len(data) if data else 0
            t.addfile(info, io.BytesIO(data) if data else None)

def entry(name, kind=tarfile.REGTYPE, link=''):
    info = tarfile.TarInfo(name); info.type = kind; info.linkname = link
    return info

tar('dotdot.tar', (entry('books/../../outside/x'), b'escaped'))
tar('absolute.tar', (entry(outside + '/x'), b'escaped'))
tar('symlink.tar', (entry('link', tarfile.SYMTYPE, outside), None), (entry('link/x'), b'escaped'))
tar('hardlink.tar', (entry('victim', tarfile.LNKTYPE, outside + '/kept'), None),
    (entry('victim'), b'escaped'))
tar('fifo.tar', (entry('pipe', tarfile.FIFOTYPE), None))
with zipfile.ZipFile(folder + '/dotdot.zip', 'w') as z:
    z.writestr('../outside/x', 'escaped')
with zipfile.ZipFile(folder + '/symlink.zip', 'w') as z:
    info = zipfile.ZipInfo('link'); info.create_system = 3; info.external_attr = 0o120777 << 16
    z.writestr(info, outside)
    z.writestr('link/x', 'escaped')
)";

TEST(Archive, EntriesThatReachOutsideTheDestinationWriteNothingThere) {
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"dotdot.tar", "books/../../outside/x: Path contains '..'"},
      {"absolute.tar", "/x: Path is absolute"},
      {"symlink.tar", "link: Symbolic links are not unpacked"},
      {"hardlink.tar", "victim: Hard links are not unpacked"},
      {"dotdot.zip", "../outside/x: Path contains '..'"},
      {"symlink.zip", "link: Symbolic links are not unpacked"},
      {"fifo.tar", "pipe: Only files and folders are unpacked"},
  };
  test::TempDir folder;
  const fs::path outside = folder / "outside";
  test::writeFile(outside / "kept", "untouched");
  const fs::path archives = folder / "archives";
  fs::create_directories(archives);
  runPython(folder, hostileArchives, "'" + archives.string() + "' '" + outside.string() + "'");

  for (const auto& c : cases) {
    const fs::path destination = folder / "shelves" / c.name / "books";
    fs::create_directories(destination);
    const auto error = extractionError(archives / c.name, destination);
    EXPECT_EQ(error.title(), "Could not unpack") << c.name;
    EXPECT_TRUE(error.message().starts_with(std::string("The archive ") + c.name +
                                            " could not be extracted. "))
        << error.message();
    EXPECT_TRUE(error.message().ends_with(c.reason)) << error.message();
    EXPECT_EQ(error.recovery(), "Delete it from Downloads and fetch it again.");
    EXPECT_EQ(listing(outside), std::vector<std::string>{"kept"}) << c.name;
    EXPECT_EQ(test::readFile(outside / "kept"), "untouched") << c.name;
    EXPECT_EQ(listing(destination.parent_path()), std::vector<std::string>{"books/"}) << c.name;
  }
}

TEST(Archive, ALinkAlreadyInTheDestinationIsNotFollowed) {
  test::TempDir folder;
  const fs::path outside = folder / "outside";
  fs::create_directories(outside);
  const fs::path destination = folder / "books";
  fs::create_directories(destination);
  fs::create_directory_symlink(outside, destination / "shelf");
  runPython(folder, R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('shelf/x', 'escaped')
)",
            "'" + (folder / "shelf.zip").string() + "'");
  EXPECT_EQ(extractionError(folder / "shelf.zip", destination).title(), "Could not unpack");
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(Archive, ADestinationReachedThroughALinkIsFine) {
  test::TempDir folder;
  fs::create_directories(folder / "drive" / "library");
  fs::create_directory_symlink(folder / "drive", folder / "linked");
  runPython(folder, R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('a/b.txt', 'inside')
)",
            "'" + (folder / "a.zip").string() + "'");
  Archive::extract(folder / "a.zip", folder / "linked" / "library");
  EXPECT_EQ(test::readFile(folder / "drive" / "library" / "a" / "b.txt"), "inside");
}

TEST(Archive, WhatIsNotAnArchiveCannotBeUnpacked) {
  test::TempDir folder;
  fs::create_directories(folder / "out");
  test::writeFile(folder / "notes.txt", "These are plain notes, not an archive.\n");
  test::writeFile(folder / "empty.tar.gz", "");
  struct Case {
    fs::path archive;
    fs::path destination;
    const char* message;
  };
  const Case cases[] = {
      {folder / "notes.txt", folder / "out",
       "The archive notes.txt could not be extracted. Unrecognized archive format"},
      {folder / "empty.tar.gz", folder / "out",
       "The archive empty.tar.gz could not be extracted. Unrecognized archive format"},
      {folder / "missing.zip", folder / "out",
       "The archive missing.zip could not be extracted. Failed to open '"},
      {folder / "notes.txt", folder / "no-such-folder",
       "The archive notes.txt could not be extracted. "},
  };
  for (const auto& c : cases) {
    const auto error = extractionError(c.archive, c.destination);
    EXPECT_EQ(error.title(), "Could not unpack");
    EXPECT_TRUE(error.message().starts_with(c.message)) << error.message();
  }
  EXPECT_TRUE(fs::is_empty(folder / "out"));
}

}  // namespace
}  // namespace lh

/*
 * Runs Archive against archives built on the spot in temporary folders, largely by embedded Python
 * scripts that runPython hands to the interpreter. Refusals go through extractionError, which
 * turns the thrown UserFacingError into a value, so tables of cases can compare its title, message
 * and recovery text. The tests also list the destination and often its parent, because an
 * unpacking writes into a private folder beside the destination and a leftover would show up
 * there. Further tests cover reading entries without unpacking, the modes given to files, the free
 * space floor, and the removal of private folders left by a killed process.
 */
#include "core/storage/Archive.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stop_token>
#include <string>

#include "core/storage/Descriptor.h"
#include "core/storage/UserFacingError.h"
#include "tests/fixtures/documents/DocumentFixtures.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

// Runs a Python script (the standard library's zipfile and tarfile write archives as other tools
// do, including entries no careful tool would write) with the given arguments.
void runPython(const test::TempDir& folder, const std::string& script, const std::string& args) {
  // The script goes to the same make.py for each call in a folder, next to whatever the test keeps
  // there, so tests that list a folder list a subfolder instead.
  test::writeFile(folder / "make.py", script);
  // The command passes through the shell, so the paths are put in single quotes. `args` is
  // appended as it is: callers quote their own paths, which matters for names with spaces such as
  // 'Field Guide.epub'.
  const std::string command =
      "'" + test::python().string() + "' '" + (folder / "make.py").string() + "' " + args;
  // A fatal assertion needs a void function and returns only from this one. The calling test
  // carries on after a failed script and then fails again where it needs the archive.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Every file below `root` (links included, not followed), as relative paths.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The link check has to come first: is_directory follows links, so a link to a folder would
    // otherwise be marked '/' instead of '@'.
    names.push_back(fs::relative(entry.path(), root).string() + (entry.is_symlink()     ? "@"
                                                                 : entry.is_directory() ? "/"
                                                                                        : ""));
  }
  // Directory iteration has no defined order, so sorting is what lets tests compare whole lists.
  // The order is by byte: capitals come before small letters, and 'books/' before
  // 'books/kept.txt'.
  std::sort(names.begin(), names.end());
  return names;
}

// Unpacks an archive that is expected to be refused and returns the error. Only UserFacingError is
// caught here; another exception type leaves the function and fails the test by itself.
UserFacingError extractionError(const fs::path& archive, const fs::path& destination,
                                const Archive::Limits& limits = {},
                                std::stop_token stopToken = {}) {
  try {
    Archive::extract(archive, destination, limits, stopToken);
  } catch (const UserFacingError& error) {
    return error;
  }
  // Reached only when extract returned normally. ADD_FAILURE records the failure without stopping,
  // and the blank error returned next makes the caller's comparisons of title and message fail as
  // well.
  ADD_FAILURE() << archive << " was unpacked";
  return UserFacingError("", "");
}

// Covers the plain success path for both formats. The zip mixes stored and deflated entries, since
// zipfile stores whatever names no compression: 'mimetype' and the container file are stored, the
// other two deflated.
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
  // The destination already holds one of the folders and one of the files in the book, so this
  // unpacking has to merge into a folder and replace a file.
  fs::create_directories(book / "OEBPS");
  test::writeFile(book / "OEBPS" / "content.opf", "stale copy");  // written over
  Archive::extract(folder / "Field Guide.epub", book, Archive::epubLimits);
  // The zip has entries for files only. The folders listed here must therefore come from the paths
  // of those files.
  EXPECT_EQ(listing(book), (std::vector<std::string>{
                               "META-INF/", "META-INF/container.xml", "OEBPS/", "OEBPS/Text/",
                               "OEBPS/Text/chapter1.xhtml", "OEBPS/content.opf", "mimetype"}));
  EXPECT_EQ(test::readFile(book / "mimetype"), "application/epub+zip");
  EXPECT_EQ(test::readFile(book / "OEBPS" / "content.opf"), "<package/>");
  // The sentence with its trailing space is 27 characters, so 200 copies make 5,400; the 3 of
  // '<p>' and the 4 of '</p>' bring it to 5,407.
  EXPECT_EQ(test::readFile(book / "OEBPS" / "Text" / "chapter1.xhtml").size(), 5407u);

  const fs::path source = folder / "maps";
  test::writeFile(source / "region" / "tiles.pmtiles", std::string(100'000, 'x'));
  test::writeFile(source / "README", "offline maps\n");
  // Naming the folder 'region' makes tar write an entry for the folder itself, unlike the zip
  // above. With -C the names are relative to `source`, so no temporary path ends up in the
  // archive.
  const std::string tar = "tar czf '" + (folder / "maps.tar.gz").string() + "' -C '" +
                          source.string() + "' region README";
  ASSERT_EQ(std::system(tar.c_str()), 0);
  const fs::path unpacked = folder / "unpacked";
  fs::create_directories(unpacked);
  Archive::extract(folder / "maps.tar.gz", unpacked, Archive::Limits{});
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

// Each hostile archive must be refused with its own reason and must leave three places unchanged:
// the outside folder, the file inside it, and the parent of the destination.
TEST(Archive, EntriesThatReachOutsideTheDestinationWriteNothingThere) {
  struct Case {
    const char* name;
    const char* reason;
  };
  // Each reason is compared with the end of the message. For absolute.tar only '/x' can be given,
  // because the rest of the entry's name is the temporary path of the outside folder.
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
  // This file is the target of the hard link in hardlink.tar. If the link were made and the second
  // 'victim' entry written through it, the content would change from 'untouched' to 'escaped'.
  test::writeFile(outside / "kept", "untouched");
  const fs::path archives = folder / "archives";
  fs::create_directories(archives);
  runPython(folder, hostileArchives, "'" + archives.string() + "' '" + outside.string() + "'");

  for (const auto& c : cases) {
    // A parent folder per case keeps the listings apart. It is also where the '..' entries would
    // land: from shelves/dotdot.zip/books, '../outside/x' leads to shelves/dotdot.zip/outside/x,
    // not to the `outside` folder above.
    const fs::path destination = folder / "shelves" / c.name / "books";
    fs::create_directories(destination);
    const auto error = extractionError(archives / c.name, destination);
    EXPECT_EQ(error.title(), "Could not unpack") << c.name;
    EXPECT_TRUE(error.message().starts_with(std::string("The archive ") + c.name +
                                            " could not be extracted. "))
        << error.message();
    EXPECT_TRUE(error.message().ends_with(c.reason)) << error.message();
    EXPECT_EQ(error.recovery(), "Delete it from Downloads and fetch it again.");
    // Looks for new files from the absolute path and from the symbolic links, which point straight
    // at this folder. The next line looks for a changed 'kept', which a listing would not reveal.
    EXPECT_EQ(listing(outside), std::vector<std::string>{"kept"}) << c.name;
    EXPECT_EQ(test::readFile(outside / "kept"), "untouched") << c.name;
    // Catches both a '..' entry that got out by one level and a private folder that was not
    // removed after the refusal.
    EXPECT_EQ(listing(destination.parent_path()), std::vector<std::string>{"books/"}) << c.name;
  }
}

// The archive itself is harmless here, with one ordinary path and no link entry. The way out is a
// link that was in the destination beforehand, so checking the entry's name alone would not stop
// it.
TEST(Archive, ALinkAlreadyInTheDestinationIsNotFollowed) {
  test::TempDir folder;
  const fs::path outside = folder / "outside";
  fs::create_directories(outside);
  const fs::path destination = folder / "books";
  fs::create_directories(destination);
  // With this link in place, writing 'shelf/x' below the destination would create outside/x.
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

// The counterpart to the test before: a link on the way to the destination belongs to the path the
// caller chose and is followed, whereas a link below the destination is refused.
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
  Archive::extract(folder / "a.zip", folder / "linked" / "library", Archive::Limits{});
  // Reads through the real folder, not the link, to show that the file arrived where the link
  // points.
  EXPECT_EQ(test::readFile(folder / "drive" / "library" / "a" / "b.txt"), "inside");
}

// Covers input that fails before there is an entry to unpack: plain text, an empty file whose name
// promises a tar.gz, a missing archive, and a missing destination folder.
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
  // Messages are compared by their beginning. The third stops at the quote that opens the path,
  // which is temporary, and the fourth leaves the reason open and checks only that the archive is
  // named.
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

constexpr std::int64_t mebibyte = 1 << 20;

// Archives that expand far past what they look like, made in one run into argv[1]. Zeros
// stream through the compressors a block at a time, so making them stays quick.
constexpr const char* swellingArchives = R"(
import io, struct, sys, tarfile, zipfile, zlib
folder = sys.argv[1]
expanded = 16 * 1024 * 1024

class Zeros(io.RawIOBase):
    def __init__(self, size): self.left = size
    def readable(self): return True
    def readinto(self, buffer):
        n = min(len(buffer), self.left); buffer[:n] = bytes(n); self.left -= n; return n

for name, mode in (('bomb.tar.bz2', 'w:bz2'), ('bomb.tar.gz', 'w:gz')):
    with tarfile.open(folder + '/' + name, mode) as t:
        info = tarfile.TarInfo('zeros'); info.size = expanded
        t.addfile(info, io.BufferedReader(Zeros(expanded)))

def deflated_zip(name):
    with zipfile.ZipFile(folder + '/' + name, 'w', zipfile.ZIP_DEFLATED) as z:
        with z.open('zeros', 'w') as out:
            for _ in range(expanded // 65536): out.write(bytes(65536))

deflated_zip('bomb.zip')
# The same, with the headers claiming the entry unpacks to 1,000 bytes.
deflated_zip('lying.zip')
data = bytearray(open(folder + '/lying.zip', 'rb').read())
central = data.rfind(b'PK\x01\x02')
struct.pack_into('<I', data, 22, 1000)
struct.pack_into('<I', data, central + 24, 1000)
open(folder + '/lying.zip', 'wb').write(data)

with zipfile.ZipFile(folder + '/crowd.zip', 'w') as z:
    for i in range(300): z.writestr('note-%d.txt' % i, '')
with zipfile.ZipFile(folder + '/deep.zip', 'w') as z:
    z.writestr('d/' * 150 + 'note.txt', 'deep')
)";

// The limits are checked against several ways of growing: one large entry in different
// compressions, a false size in the headers, many small files, and one very deep path.
TEST(Archive, BombsAndCrowdsStopAtTheCallersLimitsAndLeaveNothing) {
  struct Case {
    const char* name;
    const char* reason;
  };
  // lying.zip declares 1,000 bytes, far under the limit, so it can only be refused by counting
  // what really comes out. deep.zip holds a single file, but its 150 nested folders count as
  // entries too and go over 100.
  const Case cases[] = {
      {"bomb.tar.bz2", "It unpacks to more than 4.2 MB."},
      {"bomb.tar.gz", "It unpacks to more than 4.2 MB."},
      {"bomb.zip", "It unpacks to more than 4.2 MB."},
      {"lying.zip", "It unpacks to more than 4.2 MB."},
      {"crowd.zip", "It holds more than 100 files and folders."},
      {"deep.zip", "It holds more than 100 files and folders."},
  };
  test::TempDir folder;
  const fs::path archives = folder / "archives";
  fs::create_directories(archives);
  runPython(folder, swellingArchives, "'" + archives.string() + "'");
  // 4 MiB is 4,194,304 bytes, which the messages round to 4.2 MB in decimal units.
  const Archive::Limits limits{.maximumBytes = 4 * mebibyte, .maximumEntries = 100};

  for (const auto& c : cases) {
    // Guards the test data: the archives must stay under 64 KiB, so that the size of the archive
    // file gives no hint of the 16 MiB inside the bombs.
    EXPECT_LT(fs::file_size(archives / c.name), 64 * 1024u) << c.name;
    const fs::path destination = folder / "shelves" / c.name / "books";
    // Gives the destination something to lose, so the listing below shows that a refusal neither
    // adds to the folder nor clears it.
    test::writeFile(destination / "kept.txt", "kept");
    const auto error = extractionError(archives / c.name, destination, limits);
    EXPECT_EQ(error.title(), "Could not unpack") << c.name;
    EXPECT_EQ(error.message(),
              std::string("The archive ") + c.name + " could not be extracted. " + c.reason);
    EXPECT_EQ(error.recovery(), "Delete it from Downloads and fetch it again.");
    EXPECT_EQ(listing(destination.parent_path()),
              (std::vector<std::string>{"books/", "books/kept.txt"}))
        << c.name;
  }

  // Within the limits the same archives unpack, so the limits were what stopped them.
  const Archive::Limits roomy{.maximumBytes = 16 * mebibyte, .maximumEntries = 301};
  // The bombs hold exactly 16 MiB of file data, so reaching the byte limit is allowed and only
  // passing it is refused. For the tar.gz this also means that tar headers and padding do not
  // count. The 300 files of crowd.zip fit under 301.
  for (const char* name : {"bomb.tar.gz", "bomb.zip", "crowd.zip"}) {
    const fs::path destination = folder / "roomy" / name;
    fs::create_directories(destination);
    Archive::extract(archives / name, destination, roomy);
  }
  EXPECT_EQ(fs::file_size(folder / "roomy" / "bomb.zip" / "zeros"), 16u * mebibyte);
  EXPECT_EQ(listing(folder / "roomy" / "crowd.zip").size(), 300u);
}

// A reader that goes over an archive several times pays for every pass: the byte limit holds for
// the reading as a whole, so passes that each stay within it are refused once together they pass
// it, and only a new reading starts again from nothing.
TEST(Archive, AReadingInPlaceIsBoundAsAWholeWhateverItsPasses) {
  test::TempDir folder;
  // Used both as the size of each entry and as the most that readOne accepts for the entry it
  // wants.
  const std::size_t most = mebibyte;
  test::writeZip(folder / "three.zip", {{"a", std::string(most, 'a'), std::nullopt},
                                        {"b", std::string(most, 'b'), std::nullopt},
                                        {"c", std::string(most, 'c'), std::nullopt}});
  const Descriptor zip(::open((folder / "three.zip").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(zip);
  // 2.5 MiB is 2,621,440 bytes, shown as 2.6 MB in the message. Two entries of 1 MiB fit, and the
  // third brings the total to 3 MiB.
  const Archive::Limits limits{.maximumBytes = 2 * mebibyte + mebibyte / 2};
  // Makes one pass over the archive for one entry. The first callback answers how many bytes to
  // take from each entry, with 0 for the unwanted ones, and the second receives the content. The
  // result stays empty if nothing is delivered.
  const auto readOne = [&](Archive::InPlaceReading& reading, const std::string& wanted) {
    std::optional<std::string> read;
    reading.pass(
        [&](const fs::path& name, std::optional<std::int64_t>) -> std::size_t {
          return name == wanted ? most : 0;
        },
        [&](const fs::path&, std::optional<std::string> bytes) {
          read = std::move(bytes);
          return true;
        });
    return read;
  };
  // The reading keeps a pointer to the tally, so the tally is declared first and outlives it.
  Archive::Tally tally;
  Archive::InPlaceReading reading(zip.get(), "three.zip", limits, {}, &tally);
  // This pass fits only if entries answered with 0 are not charged: all three together would be 3
  // MiB against a limit of 2.5 MiB.
  EXPECT_EQ(readOne(reading, "a"), std::string(most, 'a'));
  EXPECT_EQ(readOne(reading, "b"), std::string(most, 'b'));
  try {
    // The total stands at 2 MiB before this pass, so the limit is crossed partway through 'c',
    // although the entry by itself is well within it.
    readOne(reading, "c");
    ADD_FAILURE() << "the third pass passed the limit of the reading";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.message(),
              "The archive three.zip could not be extracted. It unpacks to more than 2.6 MB.");
  }
  // The refused pass is counted as well, and the tally includes the bytes that went over the
  // limit, so it ends above maximumBytes instead of stopping at it.
  EXPECT_EQ(tally.passes, 3);
  EXPECT_GT(tally.bytes, limits.maximumBytes);
  // Uses the same descriptor, limits and entry as the refused pass. Success here shows that the
  // refusal came from the earlier passes and not from 'c' or from where they left the descriptor.
  Archive::InPlaceReading again(zip.get(), "three.zip", limits, {});
  EXPECT_EQ(readOne(again, "c"), std::string(most, 'c'));
}

// A zip of about 100 bytes whose one entry, named in bytes that are not UTF-8, declares 2.9 GB
// packed with a method no reader knows.
constexpr const char* lyingZip = R"(
import struct, sys
name, data, method, size = b'\xff\xfe.img', b'\x00\x00', 7, 2_900_000_000
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, 0, 0, 0, len(data), size,
                    len(name), 0) + name + data
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, method, 0, 0, 0, len(data),
                      size, len(name), 0, 0, 0, 0, 0, 0) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)
open(sys.argv[1], 'wb').write(local + central + end)
)";

// Checks that an entry can be refused on its declared size or on its method, and that a name that
// is not valid UTF-8 does not get in the way of reporting either.
TEST(Archive, AZipThatLiesAboutItsEntryLeavesNothingBehind) {
  test::TempDir folder;
  runPython(folder, lyingZip, "'" + (folder / "disk.zip").string() + "'");
  // The parts add up to 112 bytes: 38 for the local header with name and data, 52 for the central
  // record with the name, and 22 for the end record.
  ASSERT_LT(fs::file_size(folder / "disk.zip"), 128u);
  struct Case {
    Archive::Limits limits;
    const char* reason;
  };
  // The declared 2.9 GB is over the EPUB limit of 1.07 GB. The second case allows 4 GiB, about
  // 4.29 GB, so the size passes; the shift is done in 64 bits because the result does not fit in a
  // 32-bit int.
  const Case cases[] = {
      {Archive::epubLimits, "It unpacks to more than 1.07 GB."},
      // Limits that let the declared size through reach the unknown method.
      {{.maximumBytes = std::int64_t{4} << 30}, "Unsupported ZIP compression method"},
  };
  for (const auto& c : cases) {
    // Both cases share this folder, so something left behind by the first would also show up in
    // the listing of the second.
    const fs::path destination = folder / "shelf" / "books";
    fs::create_directories(destination);
    const auto error = extractionError(folder / "disk.zip", destination, c.limits);
    EXPECT_NE(error.message().find(c.reason), std::string::npos) << error.message();
    EXPECT_EQ(listing(folder / "shelf"), std::vector<std::string>{"books/"});
  }
}

// Entries whose modes would lock the user out, or hand out more than they should.
constexpr const char* modedArchives = R"(
import io, sys, tarfile, zipfile
folder = sys.argv[1]
def entry(name, mode, kind=tarfile.REGTYPE, data=b''):
    info = tarfile.TarInfo(name); info.mode = mode; info.type = kind; info.size = len(data)
    return info, io.BytesIO(data)
with tarfile.open(folder + '/moded.tar', 'w') as t:
    t.addfile(*entry('locked', 0o000, tarfile.DIRTYPE))
    t.addfile(*entry('locked/notes.txt', 0o000, data=b'notes'))
    t.addfile(*entry('implied/tool', 0o700, data=b'#!/bin/sh'))
    t.addfile(*entry('setid', 0o6777, data=b'#!/bin/sh'))
    t.addfile(*entry('everyone.txt', 0o666, data=b'shared'))
with zipfile.ZipFile(folder + '/moded.zip', 'w') as z:
    info = zipfile.ZipInfo('sealed/notes.txt'); info.create_system = 3
    info.external_attr = 0o100000 << 16
    z.writestr(info, 'notes')
)";

// The permission bits of `file`, not following links.
unsigned modeOf(const fs::path& file) {
  // permissions() includes the set-user-ID and set-group-ID bits, so one that survived unpacking
  // would make the comparison fail.
  return static_cast<unsigned>(fs::symlink_status(file).permissions());
}

// Modes in the archive count for one thing only, whether a file is executable, and then only if
// the caller keeps those bits. Everything else comes from the unpacker and the umask.
TEST(Archive, FilesAndFoldersGetTheUnpackersModesWhateverTheArchiveSays) {
  struct Case {
    // Begins with the archive's name, because each archive is unpacked into a folder named after
    // it.
    const char* path;
    unsigned dropped;  // with executable bits dropped
    unsigned kept;     // with executable bits kept
  };
  // With bits kept, 'setid' goes from 06777 to 0755: it stays executable but loses the set-ID bits
  // and write access for others. 'locked' goes from 000 to 0755, and the notes inside it from 000
  // to 0644.
  const Case cases[] = {
      {"moded.tar/locked", 0755, 0755},  {"moded.tar/locked/notes.txt", 0644, 0644},
      {"moded.tar/implied", 0755, 0755}, {"moded.tar/implied/tool", 0644, 0755},
      {"moded.tar/setid", 0644, 0755},   {"moded.tar/everyone.txt", 0644, 0644},
      {"moded.zip/sealed", 0755, 0755},  {"moded.zip/sealed/notes.txt", 0644, 0644},
  };
  test::TempDir folder;
  runPython(folder, modedArchives, "'" + folder.path().string() + "'");
  // The umask belongs to the whole process and differs between users. Fixing it at 022 makes the
  // expected modes hold everywhere, and the old value is put back at the end for the tests that
  // follow.
  const mode_t previousMask = ::umask(022);
  for (const auto bits : {Archive::ExecutableBits::dropped, Archive::ExecutableBits::kept}) {
    const fs::path shelf = folder / (bits == Archive::ExecutableBits::kept ? "kept" : "dropped");
    for (const char* archive : {"moded.tar", "moded.zip"}) {
      fs::create_directories(shelf / archive);
      Archive::extract(folder / archive, shelf / archive, Archive::Limits{}, {}, bits);
    }
    for (const auto& c : cases) {
      const unsigned expected = bits == Archive::ExecutableBits::kept ? c.kept : c.dropped;
      EXPECT_EQ(modeOf(shelf / c.path), expected) << std::oct << c.path;
    }
  }
  // The umask still narrows what is written.
  ::umask(077);
  // Under a umask of 077 the group and other bits disappear: 0755 becomes 0700 and 0644 becomes
  // 0600. The folder is unpacked afresh because the umask acts when files are created.
  fs::create_directories(folder / "private");
  Archive::extract(folder / "moded.tar", folder / "private", Archive::Limits{});
  EXPECT_EQ(modeOf(folder / "private" / "locked"), 0700u);
  EXPECT_EQ(modeOf(folder / "private" / "implied"), 0700u);
  EXPECT_EQ(modeOf(folder / "private" / "everyone.txt"), 0600u);
  ::umask(previousMask);
}

// Shows the practical effect of the modes. Emptying a folder takes write and search permission on
// it, so 'locked' with its archived mode of 000 could not be deleted by an ordinary user.
TEST(Archive, AUserWhoIsNotRootCanDeleteWhatWasUnpacked) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "runs as root, who deletes whatever the modes say; the modes themselves are "
                    "checked by FilesAndFoldersGetTheUnpackersModesWhateverTheArchiveSays";
  }
  test::TempDir folder;
  runPython(folder, modedArchives, "'" + folder.path().string() + "'");
  const fs::path destination = folder / "books";
  fs::create_directories(destination);
  Archive::extract(folder / "moded.tar", destination, Archive::Limits{});
  // The overload with an error code does not throw for file system errors, so a failed deletion is
  // reported by the expectation below with its message.
  std::error_code error;
  fs::remove_all(destination, error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(fs::exists(destination));
}

// argv[1] gets archives that fail part of the way through, after writing good entries, and
// one that succeeds; each would change notes.txt and keep/ of the destination.
constexpr const char* partialArchives = R"(
import io, sys, tarfile
folder = sys.argv[1]
def tar(name, *entries, mode='w'):
    with tarfile.open(folder + '/' + name, mode) as t:
        for path, kind, data in entries:
            info = tarfile.TarInfo(path); info.type = kind; info.size = len(data)
            t.addfile(info, io.BytesIO(data))
new = [('notes.txt', tarfile.REGTYPE, b'new'), ('keep/y.txt', tarfile.REGTYPE, b'added'),
       ('fresh/z.txt', tarfile.REGTYPE, b'fresh')]
tar('good.tar', *new)
tar('pipe-at-the-end.tar', *new, ('pipe', tarfile.FIFOTYPE, b''))
tar('file-where-a-folder-is.tar', new[0], new[2], ('keep', tarfile.REGTYPE, b'in the way'))
tar('whole.tar.gz', *new, ('big.bin', tarfile.REGTYPE, bytes(range(256)) * 4096), mode='w:gz')
data = open(folder + '/whole.tar.gz', 'rb').read()
open(folder + '/truncated.tar.gz', 'wb').write(data[:len(data) * 2 // 3])
)";

// Unpacking is all or nothing. Each failing archive, and then a cancelled run, must leave the old
// content as it was before the same new entries are finally let in by good.tar.
TEST(Archive, TheDestinationChangesOnlyWhenEveryEntryWasUnpacked) {
  struct Case {
    const char* name;
    const char* reason;  // how the message ends
  };
  // The first archive fails after three good entries. The second offers a file named 'keep' where
  // the destination has a folder. The third is cut to two thirds of its length, so the failure
  // comes from the gzip stream and not from an entry.
  const Case cases[] = {
      {"pipe-at-the-end.tar", "pipe: Only files and folders are unpacked"},
      {"file-where-a-folder-is.tar", "keep: A folder is in the way"},
      {"truncated.tar.gz", "truncated gzip input"},
  };
  test::TempDir folder;
  const fs::path archives = folder / "archives";
  fs::create_directories(archives);
  runPython(folder, partialArchives, "'" + archives.string() + "'");
  // The destination gets a parent of its own, so that whatever an unpacking leaves beside it can
  // be seen in the parent's listing.
  const fs::path destination = folder / "library" / "books";
  test::writeFile(destination / "notes.txt", "old");
  test::writeFile(destination / "keep" / "x.txt", "kept");
  const std::vector<std::string> before = {"keep/", "keep/x.txt", "notes.txt"};

  for (const auto& c : cases) {
    const auto error = extractionError(archives / c.name, destination);
    EXPECT_TRUE(error.message().ends_with(c.reason)) << error.message();
    EXPECT_EQ(listing(destination), before) << c.name;
    EXPECT_EQ(test::readFile(destination / "notes.txt"), "old") << c.name;
    // A leftover '.unpacking-' folder would sort ahead of 'books/', because '.' comes before the
    // letters. The size check below expects 'books/' and its three old entries, four in all.
    EXPECT_EQ(listing(destination.parent_path()).front(), "books/") << c.name;
    EXPECT_EQ(listing(destination.parent_path()).size(), before.size() + 1) << c.name;
  }

  std::stop_source stop;
  // The stop is requested before extract is called, so the outcome does not depend on timing.
  // Cancelling surfaces as Cancelled, not as an error text for the user.
  stop.request_stop();
  EXPECT_THROW(Archive::extract(archives / "good.tar", destination, {}, stop.get_token()),
               Cancelled);
  EXPECT_EQ(listing(destination), before);
  EXPECT_EQ(listing(destination.parent_path()).size(), before.size() + 1);

  // The same archive now succeeds and is merged in: 'keep' gains y.txt without losing x.txt,
  // notes.txt is replaced, and 'fresh' is new.
  Archive::extract(archives / "good.tar", destination, {});
  EXPECT_EQ(listing(destination),
            (std::vector<std::string>{"fresh/", "fresh/z.txt", "keep/", "keep/x.txt", "keep/y.txt",
                                      "notes.txt"}));
  EXPECT_EQ(test::readFile(destination / "notes.txt"), "new");
  EXPECT_EQ(test::readFile(destination / "keep" / "x.txt"), "kept");
  EXPECT_EQ(listing(destination.parent_path()).size(), 7u);  // no private folder is left
}

// The bytes available on the volume that holds `folder`.
std::int64_t availableBytes(const fs::path& folder) {
  struct statvfs volume {};
  // Returning 0 on failure makes the caller's check for enough free space fail, so the test does
  // not go on with a made-up figure.
  if (::statvfs(folder.c_str(), &volume) != 0) return 0;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Both are widened
  // before multiplying, so the product is computed in 64 bits.
  return static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
}

TEST(Archive, UnpackingStopsBeforeTheVolumeFallsBelowTheFreeSpaceFloor) {
  test::TempDir folder;
  const fs::path archives = folder / "archives";
  fs::create_directories(archives);
  runPython(folder, R"(
import io, sys, tarfile
class Zeros(io.RawIOBase):
    def __init__(self, size): self.left = size
    def readable(self): return True
    def readinto(self, buffer):
        n = min(len(buffer), self.left); buffer[:n] = bytes(n); self.left -= n; return n
with tarfile.open(sys.argv[1], 'w:gz') as t:
    info = tarfile.TarInfo('zeros'); info.size = 64 * 1024 * 1024
    t.addfile(info, io.BufferedReader(Zeros(info.size)))
)",
            "'" + (archives / "zeros.tar.gz").string() + "'");
  const std::int64_t available = availableBytes(folder.path());
  // Keeps the second floor, 2 MiB below the free space, well above zero. On a fuller volume it
  // could turn negative and would then not be a floor.
  ASSERT_GT(available, 4 * mebibyte);
  // A floor above what is free refuses at once; one 2 MiB below it is reached part of the way
  // through the 64 MiB, whatever the headers say (and other work on this disk only uses up
  // more of the room, which makes the refusal come sooner).
  for (const std::int64_t floor : {available + (std::int64_t{1} << 30), available - 2 * mebibyte}) {
    const fs::path destination = folder / "shelf" / "books";
    fs::create_directories(destination);
    // The byte limit of 128 MiB is twice what the archive holds, so only the floor can be the
    // reason for the refusal.
    const auto error = extractionError(archives / "zeros.tar.gz", destination,
                                       {.maximumBytes = 128 * mebibyte, .freeSpaceFloor = floor});
    EXPECT_TRUE(error.message().starts_with(
        "The archive zeros.tar.gz could not be extracted. Unpacking it would leave less than "))
        << error.message();
    // The amount between the two checked parts depends on the volume, so only the beginning and
    // the end of the message are compared.
    EXPECT_TRUE(error.message().ends_with(" free on its disk.")) << error.message();
    EXPECT_EQ(error.recovery(), "Free some space on this computer and try again.");
    EXPECT_EQ(listing(folder / "shelf"), std::vector<std::string>{"books/"});
  }
}

// The private folders of `folder`'s direct entries.
std::vector<fs::path> scratchFoldersIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Goes by the name alone, which is enough for the staging folder that the tests fill
    // themselves.
    if (entry.path().filename().string().starts_with(".unpacking-")) found.push_back(entry.path());
  }
  return found;
}

// Unpacks `archive` into a new folder of `staging` again and again in a child process and kills
// the child while one unpacking is under way; returns the private folder it left.
fs::path killMidUnpack(const fs::path& archive, const fs::path& staging) {
  // The kill can come just after an unpacking finished, in which case no private folder is left
  // and another attempt is needed. Twenty attempts keep a run of bad luck from going on forever.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        // Has no end of its own: the child keeps unpacking until it is killed or an exception
        // takes it to _exit, which skips the exit handlers and stream buffers copied from the
        // parent.
        for (int round = 0;; ++round) {
          const fs::path destination = staging / ("round-" + std::to_string(round));
          fs::create_directories(destination);
          // The raised entry limit leaves ample room for the 4,000 pages, so the child is not
          // stopped by a refusal.
          Archive::extract(archive, destination, {.maximumEntries = 100'000});
        }
      } catch (...) {
      }
      ::_exit(1);
    }
    // Under way: a private folder with entries written into it.
    const bool underWay = test::waitUntil([&] {
      for (const auto& scratch : scratchFoldersIn(staging)) {
        // The child may move or remove the folder between the listing and this check. is_empty
        // then returns false, which would look like a folder with content, so the error code has
        // to be consulted too.
        std::error_code gone;
        if (!fs::is_empty(scratch, gone) && !gone) return true;
      }
      return false;
    });
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // By now the child has been reaped, so nothing in the staging folder changes any more. If no
    // unpacking was ever seen, trying again is pointless and the loop ends in the failure below.
    if (!underWay) break;
    if (auto left = scratchFoldersIn(staging); left.size() == 1) return left.front();
  }
  ADD_FAILURE() << "no unpacking was caught under way";
  // The empty path is the caller's sign to stop.
  return {};
}

// Builds one real leftover and several lookalikes, then checks that the clean-up takes exactly the
// private folders inside the library that are older than the start of this run.
TEST(Archive, ScratchFoldersOfAKilledUnpackingGoAtTheNextStartAndNoOthers) {
  test::TempDir folder;
  runPython(folder, R"(
import sys, tarfile, io
with tarfile.open(sys.argv[1], 'w:gz') as pack:
    for n in range(4000):
        entry = tarfile.TarInfo(f'pages/{n}.txt')
        entry.size = 512
        pack.addfile(entry, io.BytesIO(b'x' * 512))
)",
            "'" + (folder / "pack.tar.gz").string() + "'");
  // The library is a subfolder, so there is room beside it in the temporary folder for things the
  // clean-up must not reach.
  const fs::path library = folder / "Larkspurhold Library";
  fs::create_directories(library / "staging");
  // The 4,000 small files make an unpacking last long enough to be caught halfway.
  const fs::path killed = killMidUnpack(folder / "pack.tar.gz", library / "staging");
  ASSERT_FALSE(killed.empty());
  ASSERT_FALSE(fs::is_empty(killed));

  // The next start. Beside the killed one: an old folder deeper down, one an unpacking of this
  // run is writing, one outside the library, and things merely named like one.
  const auto startedAt = fs::file_time_type::clock::now();
  const auto before = startedAt - std::chrono::hours(1);
  // The killed folder was written moments ago, so it is dated back an hour to look like the
  // remains of an earlier run.
  fs::last_write_time(killed, before);
  const fs::path deeper = library / "documents" / "shelf" / "book.epub.d" / ".unpacking-Q1w2E3";
  test::writeFile(deeper / "OEBPS" / "a.xhtml", "<p/>");
  // The time is set after the content is written, because adding an entry to a folder updates its
  // modification time.
  fs::last_write_time(deeper, before);
  const fs::path running = library / "documents" / ".unpacking-r4T5y6";
  test::writeFile(running / "mimetype", "application/epub+zip");
  // One second after the start marks this folder as in use by the present run; apart from its age
  // it looks like those that are removed.
  fs::last_write_time(running, startedAt + std::chrono::seconds(1));
  const fs::path outside = folder / ".unpacking-o7U8i9";
  fs::create_directories(outside);
  fs::last_write_time(outside, before);
  // A regular file with a fitting name and an old date, so only its type can spare it.
  const fs::path file = library / "pages" / ".unpacking-f0G1h2";
  test::writeFile(file, "a page");
  fs::last_write_time(file, before);
  const fs::path target = folder / "elsewhere";
  fs::create_directories(target / "kept");
  // The link's target is an old folder, so a clean-up that followed the link would find something
  // to delete. The target's own content is checked below.
  fs::last_write_time(target, before);
  fs::create_directories(library / "maps");
  fs::create_directory_symlink(target, library / "maps" / ".unpacking-l3J4k5");
  // The prefix matches, but what follows is longer than the six characters of the other names, so
  // the prefix alone must not be enough.
  const fs::path longer = library / "videos" / ".unpacking-not-mine";
  fs::create_directories(longer);
  fs::last_write_time(longer, before);

  // The two are `killed`, directly in the staging folder, and `deeper`, three folders down, so the
  // search has to go through the whole library.
  EXPECT_EQ(Archive::removeAbandonedScratchFolders(library, startedAt), 2);
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(deeper));
  // Only the private folder goes; the book folder that held it stays.
  EXPECT_TRUE(fs::exists(deeper.parent_path()));
  for (const fs::path& kept : {running / "mimetype", outside, file, target / "kept",
                               library / "maps" / ".unpacking-l3J4k5", longer}) {
    // symlink_status looks at the link itself, so this checks that the link is still there, while
    // 'kept' in the list stands for its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
  }
  // A library that does not exist yet, as on a first start, counts as nothing to remove and is not
  // an error.
  EXPECT_EQ(Archive::removeAbandonedScratchFolders(folder / "no such library", startedAt), 0);
}

}  // namespace
}  // namespace lh

#pragma once
// Unpacking archives (tar in any compression, zip and so EPUB books, 7z, cpio, ISO, rar and the
// other formats libarchive reads), in-process, into an existing folder. The format is told by
// the file's contents.
//
// Archives come from downloads and from the user's files, so only regular files and folders are
// unpacked, and only inside the destination: an entry with an absolute name or a ".." component,
// a symbolic or hard link, a device, a pipe or a socket stops the unpacking. Owners, set-id bits
// and the archive's own permissions are never restored: files are written 0644 and folders 0755
// (less the umask), so whoever unpacked them can always read and delete them.
//
// Archive headers lie, so the caller's limits are checked against what is actually written, as
// it is written, and not only against the sizes an entry declares.
//
// The whole archive is first unpacked into a fresh private folder beside the destination (on the
// same volume); only when every entry was written is the result moved into the destination, where
// a file of the same name is replaced and a folder of the same name is merged into, file by file.
// Nothing in the destination is touched when anything fails, when a limit is passed or when the
// work is cancelled, and the private folder is removed with all it holds. Something in the
// destination that cannot be replaced by a plain file move (a symbolic link, a file where the
// archive has a folder, a folder where it has a file) stops the unpacking before anything is
// moved, so no path that runs through a symbolic link already on disk is ever followed.
//
// An archive can also be read in place (InPlaceReading): its files' bytes are handed to the
// caller and nothing is written anywhere, so a reader that needs a few files of a large archive
// (a book's chapters up to the bound on its text) costs only what it reads.
//
// Blocks its thread until done; callers run it in background work. No shared state.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace lh::Archive {

// What one unpacking may take. Callers pass what they know: the installer the unpacked size
// its manifest gives, with a margin; readers of user files a fixed bound such as epubLimits.
struct Limits {
  // Bytes of all the unpacked files together, each counted at its full length (a file that
  // an entry leaves partly unwritten counts at the length its header declares).
  std::int64_t maximumBytes = std::int64_t{1} << 30;
  // Files and folders created, counting the folders an entry's name implies.
  std::int64_t maximumEntries = 10'000;
  // Bytes that must stay available on the destination's volume while writing; callers that
  // unpack into a library pass LibraryLayout::freeSpaceMargin. 0 checks nothing.
  std::int64_t freeSpaceFloor = 0;

  friend bool operator==(const Limits&, const Limits&) = default;
};

// The bound for an EPUB book, which is text and pictures: 1 GiB in at most 10,000 entries.
inline constexpr Limits epubLimits{.maximumBytes = std::int64_t{1} << 30, .maximumEntries = 10'000};

// Whether a file the archive marks executable stays executable (0755 less the umask): helper
// packs ship programs; everything else is data.
enum class ExecutableBits { dropped, kept };

// Throws UserFacingError "Could not unpack" with the message "The archive <file name> could not
// be extracted. <reason>" and the recovery "Delete it from Downloads and fetch it again.", where
// the reason is the library's own error text, the refused entry or the limit that was passed;
// when the free-space floor is reached the recovery asks for room instead. A file larger than
// the destination's drive can keep (FAT32's 4 GiB less one byte, or this process's limit)
// throws DriveRefusal, before a byte of it is written when its entry declares its length, and
// so does a write the drive refuses as too large (EFBIG) all the same. A triggered stop token
// throws lh::Cancelled. In every failure the destination is as it was.
void extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
             const Limits& limits, std::stop_token stopToken = {},
             ExecutableBits executableBits = ExecutableBits::dropped);

// Which files a pass reads: given a file's name in the archive (a relative path made lexically
// normal, "OEBPS/text/c1.xhtml") and the length its entry declares (none when it declares none),
// the most bytes to read of it; 0 leaves it unread.
using Wanted = std::function<std::size_t(const std::filesystem::path& name,
                                         std::optional<std::int64_t> declaredLength)>;
// Given each wanted file, in the archive's order, with its bytes, or none when it is longer than
// the most Wanted gave (the rest of it is not read); returns whether to read on.
using Visit =
    std::function<bool(const std::filesystem::path& name, std::optional<std::string> bytes)>;

// What the passes of one reading have taken.
struct Tally {
  int passes = 0;
  // Bytes inflated, of every file read, whole or in part.
  std::int64_t bytes = 0;
};

// One reading of the archive open at `descriptor` (a regular file the caller keeps open), in one
// or more passes over its regular files. Each entry a pass reaches is checked as extract checks
// it, and one it refuses fails the pass. Of the limits, maximumEntries bounds the entries each
// pass goes through (the archive's own size), and maximumBytes the bytes all the passes read
// together: however often a reader goes over the archive, the reading costs no more than one
// unpacking. Not shared between threads.
class InPlaceReading {
 public:
  // `archiveName` names the archive in errors; `tally`, when given, counts what the reading
  // takes as it goes, failed passes included.
  InPlaceReading(int descriptor, std::string archiveName, const Limits& limits,
                 std::stop_token stopToken, Tally* tally = nullptr);
  InPlaceReading(const InPlaceReading&) = delete;
  InPlaceReading& operator=(const InPlaceReading&) = delete;

  // One pass, from the archive's start whatever the descriptor's offset. Throws
  // UserFacingError "Could not unpack" as extract does, and lh::Cancelled when the stop token
  // is triggered.
  void pass(const Wanted& wanted, const Visit& visit);

 private:
  int descriptor_;
  std::string archiveName_;
  Limits limits_;
  std::stop_token stopToken_;
  Tally own_;
  Tally& tally_;
};

// The private folders are named ".unpacking-" and six random characters. One that a killed
// process left behind is never used again; this removes those found anywhere under `root`
// that were last written before `olderThan`, so that unpackings running now keep theirs.
// Symbolic links are neither followed nor removed, and nothing is looked at inside a folder
// that is removed, nor deeper than LibraryTree::folderDepthLimit folders below `root` (with a
// log line). Folders that cannot be listed or removed are passed over. Returns how many were
// removed.
int removeAbandonedScratchFolders(const std::filesystem::path& root,
                                  std::filesystem::file_time_type olderThan);

}  // namespace lh::Archive

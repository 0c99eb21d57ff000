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
// Blocks its thread until done; callers run it in background work. No shared state.

#include <cstdint>
#include <filesystem>
#include <stop_token>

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
// when the free-space floor is reached the recovery asks for room instead. A triggered stop
// token throws lh::Cancelled. In every failure the destination is as it was.
void extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
             const Limits& limits, std::stop_token stopToken = {},
             ExecutableBits executableBits = ExecutableBits::dropped);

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

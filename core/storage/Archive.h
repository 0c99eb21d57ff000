#pragma once
// Unpacking archives (tar in any compression, zip and so EPUB books, 7z, cpio, ISO, rar and the
// other formats libarchive reads), in-process, into an existing folder. The format is told by
// the file's contents. Files of the same names in the destination are written over.
//
// Archives come from downloads and from the user's files, so only regular files and folders are
// unpacked, and only inside the destination: an entry with an absolute name or a ".." component,
// a symbolic or hard link, a device, a pipe or a socket stops the unpacking, and no path that
// runs through a symbolic link already on disk is followed. Owners and set-id bits are never
// restored. A failure leaves what was already written in place; cleaning up is the caller's.
//
// Blocks its thread until done; callers run it in background work. No shared state.

#include <filesystem>

namespace lh::Archive {

// Throws UserFacingError "Could not unpack" with the message "The archive <file name> could not
// be extracted. <reason>" and the recovery "Delete it from Downloads and fetch it again.", where
// the reason is the library's own error text or the refused entry.
void extract(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace lh::Archive

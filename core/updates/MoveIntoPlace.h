#pragma once
// Putting a finished file (or folder) at its place in the library so that the place never
// holds a half-written copy: one rename(2), which replaces a file already there atomically.
// When the source lies on another volume, it is copied to a hidden name beside the target
// (".<name>.incoming"), flushed, renamed into place, and only then removed. Both places lie
// below `tree`'s root and are reached without following a link on the way.

#include <filesystem>

#include "core/storage/LibraryTree.h"

namespace lh {

// Throws FileError with the system's error (LinkInLibrary when a folder on the way is a link);
// on failure the target is as it was. A copy across volumes keeps links inside the source as
// links, copies no pipes or devices, and refuses (ENAMETOOLONG) a folder more than
// LibraryTree::folderDepthLimit levels deep. It refuses with DriveRefusal a file larger than the
// target's drive can keep (FAT32's 4 GiB less one byte, or this process's limit), before a byte
// of that file is copied, and a copy the drive refuses as too large (EFBIG) all the same.
void moveIntoPlace(const LibraryTree& tree, const std::filesystem::path& from,
                   const std::filesystem::path& to);

}  // namespace lh

#pragma once
// Putting a finished file (or folder) at its place in the library so that the place never
// holds a half-written copy: one rename(2), which replaces a file already there atomically.
// When the source lies on another volume, it is copied to a hidden name beside the target
// (".<name>.incoming"), flushed, renamed into place, and only then removed.

#include <filesystem>

#include "core/storage/LibraryTree.h"

namespace lh {

// Throws FileError with the system's error; on failure the target is as it was.
void moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to);

// The same between two places below `tree`'s root, reached without following a link on the
// way (LinkInLibrary when one is there). A copy across volumes keeps links inside the source as
// links.
void moveIntoPlace(const LibraryTree& tree, const std::filesystem::path& from,
                   const std::filesystem::path& to);

}  // namespace lh

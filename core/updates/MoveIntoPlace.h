#pragma once
// Putting a finished file (or folder) at its place in the library so that the place never
// holds a half-written copy: one rename(2), which replaces a file already there atomically.
// When the source lies on another volume, it is copied to a hidden name beside the target
// (".<name>.incoming"), flushed, renamed into place, and only then removed.

#include <filesystem>

namespace lh {

// Throws FileError with the system's error; on failure the target is as it was.
void moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace lh

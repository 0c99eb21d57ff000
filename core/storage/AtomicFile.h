#pragma once
// Replacing a small file so that no reader, and no crash, ever leaves a partial one: the
// contents go to a new file beside the target, are flushed to the disk, and the new file is
// renamed over the target. Used for the library marker, the settings store and the helper pid
// file.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace lh::AtomicFile {

// Writes `contents` to `target` as described above, with permissions `mode`. The folder must
// exist. Throws FileError (with the system's error number) and leaves no temporary file
// behind on failure; the old target is then unchanged.
void write(const std::filesystem::path& target, std::string_view contents, mode_t mode = 0644);

}  // namespace lh::AtomicFile

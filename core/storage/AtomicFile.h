#pragma once
// Replacing a small file so that no reader, and no crash or power cut, ever leaves a partial
// one or takes back a finished write: the contents go to a new file beside the target, are
// flushed to the disk, the new file is renamed over the target, and then the folder is flushed
// too, since the rename lives in the folder and is lost with it until the folder reaches the
// disk. Used for the library marker, the settings store and the helper pid file.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace lh::AtomicFile {

// Writes `contents` to `target` as described above, with permissions `mode` where the drive
// keeps modes (a FAT drive through fusefat keeps none, and is no failure). The folder must
// exist. Throws FileError (with the system's error number). When the new file could not be
// written or renamed, no temporary file is left behind and the old target is unchanged; when
// only the flush of the folder fails, the new contents are in place but may not survive a
// power cut, and the error still says so.
void write(const std::filesystem::path& target, std::string_view contents, mode_t mode = 0644);

// The same for the item `name` of the open folder `folder`; `target` is its path, for messages.
void writeAt(int folder, const std::string& name, std::string_view contents, mode_t mode,
             const std::filesystem::path& target);

}  // namespace lh::AtomicFile

#pragma once
// Moving the user's files to the desktop's shared trash (the freedesktop.org layout that file
// managers read), so that a page, document or map the user deletes can still be brought back
// from the file manager.
//
// An item on the drive of the user's home trash ($XDG_DATA_HOME/Trash, by default
// ~/.local/share/Trash) goes there. An item on another drive goes to that drive's own trash,
// since moving it across drives would copy it: "$topdir/.Trash/$uid" when the administrator
// made a shared "$topdir/.Trash" (a real folder with the sticky bit), else "$topdir/.Trash-$uid"
// (made with mode 0700), where $topdir is the drive's mount point. The item is renamed into the
// trash's "files" folder beside a "<name>.trashinfo" file in "info" that holds its original
// path and the deletion time, which is what file managers read to restore it. The info file is
// made first, exclusively, so two trashings of items with one name never take the same place.
//
// Links are trashed as links: what they point to stays where it is.
//
// Threads: any; blocking file-system work.

#include <filesystem>

namespace lh {
class LibraryTree;
}

namespace lh {

// Moves `item` (a file, folder or link) to the trash of its drive and returns where it is now.
// Throws FileError when the item is missing, or when no trash can take it (the drive's trash
// cannot be made, or the rename fails); the item is then left where it was.
std::filesystem::path moveToTrash(const std::filesystem::path& item);

// What became of an item given to trashOrRemove.
enum class Disposal { trashed, removed, left, absent };

// Moves `item` to the trash; when that fails, removes it outright (with everything in it);
// when that fails too, leaves it. Never throws: deleting user content reports no file failure,
// and a drive without a trash still loses the files the user deleted.
Disposal trashOrRemove(const std::filesystem::path& item) noexcept;

// The same for an item below a library root, reached without following a link at any
// component below the root (LibraryTree). A link on the way leaves the item where it is:
// moveToTrash throws LinkInLibrary and trashOrRemove gives Disposal::left.
std::filesystem::path moveToTrash(const LibraryTree& library, const std::filesystem::path& item);
Disposal trashOrRemove(const LibraryTree& library, const std::filesystem::path& item) noexcept;

}  // namespace lh

#pragma once
// Changing files below a library root without ever passing through a symbolic link.
//
// A library drive may come from someone else, and any of its folders may be a link to a place
// outside it ("documents" → "../victim", "staging" → the user's Downloads, "pages" → "/"). A
// path such as root/"documents"/"keep.txt" handed to the file system would follow that link,
// and a removal meant for the library would delete the user's own files elsewhere. Every
// operation that removes, moves, renames or writes below the root goes through a LibraryTree:
// it opens the root, then each folder below it one at a time with O_NOFOLLOW and O_DIRECTORY,
// and acts on the last component relative to the folder it opened. A link at any component
// below the root is never followed: the operation stops with LinkInLibrary naming the link, and
// the refusal is logged. A link that is itself the item removed or renamed is removed or
// renamed as a link; what it points to stays where it is. Removing a folder with everything in
// it removes the links inside it as links.
//
// The root itself is opened as given: the user chose it, and it may sit behind a link of their
// own (a mount point reached through their home folder).
//
// Paths: every operation takes a path below the root, either relative to it
// ("staging/.installing-x") or absolute and lexically inside it (layout.documentsFolder() /
// name). A path with an empty, "." or ".." component, or an absolute one outside the root, is
// refused with FileError (EINVAL) before anything is touched.
//
// Reading goes the same way: the passes that read the library's folders (the re-index and the
// reconciles, the share, maintenance) list them and open what they read through a LibraryTree,
// so a folder that is a link is not read either: its files may be the user's own, and whatever
// a pass reads ends up in the index, the share or a backup.
//
// A LibraryTree is a small value holding the root's path; it opens the root afresh for each
// operation, so it may be made from a layout at any time and used from any thread.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/Descriptor.h"
#include "core/storage/FileError.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/UserFacingError.h"

namespace lh {

// A component below the library root is a symbolic link, so nothing was done through it.
// path() is the link itself; errorNumber() is ELOOP.
class LinkInLibrary : public FileError {
 public:
  explicit LinkInLibrary(std::filesystem::path link);

  const std::filesystem::path& link() const { return path(); }
};

// What the user hears about a library folder that is a link: "A library folder is a link",
// naming the folder and what to do. The app shows it as a banner when the library opens, and
// work refused before it starts because of the link (a download into the folder) fails with it.
UserFacingError linkedFolderError(LibraryLayout::Category category);

class LibraryTree {
 public:
  // What lies at a place, seen without following it.
  enum class Kind { file, folder, link, other };

  struct Entry {
    std::string name;
    Kind kind = Kind::other;

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // How openForWriting treats an item already at the place.
  enum class Write {
    createNew,  // fail with EEXIST
    replace,    // truncate it
    append,     // write after its end
  };

  explicit LibraryTree(std::filesystem::path root);
  explicit LibraryTree(const LibraryLayout& layout);

  const std::filesystem::path& root() const { return root_; }

  // root / the path's components below the root, for messages and logs.
  std::filesystem::path absolute(const std::filesystem::path& below) const;

  // The library's own subfolders that are symbolic links (in category order). The app shows a
  // banner for each; every operation below them refuses.
  std::vector<LibraryLayout::Category> linkedFolders() const;
  bool isLink(LibraryLayout::Category category) const;

  // What is at the place; none when nothing is. A link at the place itself is Kind::link.
  // Throws LinkInLibrary when a folder on the way is a link, FileError when one cannot be
  // opened for another reason (a missing folder on the way gives none).
  std::optional<Kind> kind(const std::filesystem::path& below) const;

  // The entries of the folder at the place (without "." and ".."), in no particular order;
  // empty when the folder is missing. Throws LinkInLibrary when the folder or one on the way is
  // a link, FileError when it cannot be read.
  std::vector<Entry> list(const std::filesystem::path& below) const;

  // The regular files directly in `folder`, one of a library's folders given by its path
  // (layout.modelsFolder()), for code handed a folder rather than a library. `folder` is opened
  // from its parent without following a link, and entries that are links are left out. Empty
  // when the folder is missing, cannot be read or is a link (that refusal is logged).
  static std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder);

  // Opens the folder at the place for use with the *at() calls. Throws as list does, and
  // FileError (ENOENT) when it is missing.
  Descriptor openFolder(const std::filesystem::path& below) const;

  // Removes the file, link or empty folder at the place. False when nothing was there.
  // Throws LinkInLibrary or FileError.
  bool remove(const std::filesystem::path& below) const;

  // remove for clean-up that goes on whatever happens: a failure (a link on the way included)
  // is logged and gives false.
  bool removeQuietly(const std::filesystem::path& below) const noexcept;

  // How many folders deep a walk goes below the folder it starts from. A drive from elsewhere
  // may hold a folder nested thousands deep, and a walk holds a listing for every level it is
  // in. Nothing the library keeps comes near this: its items lie a few folders into their kind's
  // folder (a pack's entry, a saved site, a folder of documents).
  static constexpr std::size_t folderDepthLimit = 64;

  // Removes the item at the place with everything in it, never following a link inside it.
  // Returns the number of items removed, 0 when nothing was there. Throws LinkInLibrary when a
  // folder on the way is a link, FileError on the first item that will not go (what was removed
  // before it stays removed), and FileError (ENAMETOOLONG) on a folder more than
  // folderDepthLimit levels below the place. Holds one open listing per level.
  std::uintmax_t removeAll(const std::filesystem::path& below) const;

  // Renames one place below the root to another, replacing what rename(2) replaces. Throws
  // LinkInLibrary or FileError (ENOENT when `from` is missing).
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) const;

  // Puts the finished file at `from` in place at `to`, both below the root, never replacing
  // anything: EEXIST when `to` is taken. `from` is gone afterwards; after a failure it stays,
  // for the caller to remove.
  //
  // A drive that keeps hard links gets `to` linked to the file and `from` removed. exFAT, FAT32
  // and NTFS drives refuse links; the kernel's drivers then rename with RENAME_NOREPLACE, which
  // FUSE drivers (exfat-fuse, fusefat, ntfs-3g) refuse too. There the name `to` is first taken
  // by an empty file, created only where nothing is, and `from` renamed over it. A process
  // killed between the two steps leaves that empty file beside `from`;
  // removeUnfinishedPlacement clears it.
  // Throws LinkInLibrary or FileError.
  void placeNew(const std::filesystem::path& from, const std::filesystem::path& to) const;

  // A hidden place beside `place` for a copy to be put there by placeNew once finished:
  // ".<name>.partial-<n>-<random>", unique in this process and unlikely to be taken by another.
  // It fits in a drive's longest name: a name longer than a stored name (longestStoredName) is
  // cut there, between characters.
  static std::filesystem::path temporaryBeside(const std::filesystem::path& place);
  // Whether `name` is one temporaryBeside makes, and if so the name of the place it was made
  // for (cut as temporaryBeside cuts it).
  static std::optional<std::string> placeOfTemporary(std::string_view name);

  // Whether the file at `place` is the empty file of a placeNew that a killed process left: no
  // bytes, with a copy for it (temporaryBeside) beside it. When it is, it and those copies are
  // removed and the result is true; a pass over a folder then takes the name as free. Copies
  // `inUse` names (by their names) are this process's own, being written or about to be placed:
  // they are neither counted nor removed. Call it only where no placeNew of this place can be
  // running (under the lock its callers hold). Throws LinkInLibrary or FileError.
  bool removeUnfinishedPlacement(
      const std::filesystem::path& place,
      const std::function<bool(const std::string& name)>& inUse = {}) const;

  // Renames `outside`, a path this tree does not check (a file the user chose, a place in the
  // trash), to a place below the root; and the other way. EXDEV when they are on two drives.
  void moveIn(const std::filesystem::path& outside, const std::filesystem::path& to) const;
  void moveOut(const std::filesystem::path& from, const std::filesystem::path& outside) const;

  // Makes the folder at the place and every missing folder on the way (an existing folder is
  // no error). Throws LinkInLibrary or FileError (EEXIST when a file is in the way).
  void createFolders(const std::filesystem::path& below) const;

  // Opens the file at the place for writing, created with `mode` when missing. A link at the
  // place is refused like one on the way. Throws LinkInLibrary or FileError.
  Descriptor openForWriting(const std::filesystem::path& below, Write how,
                            mode_t mode = 0644) const;

  // Opens the regular file at the place for reading, never waiting: a pipe or a device is
  // opened without blocking, seen for what it is, and refused. Throws LinkInLibrary or
  // FileError (EINVAL for anything but a regular file).
  Descriptor openForReading(const std::filesystem::path& below) const;

  // The whole contents of the regular file at the place, opened as openForReading does. Throws
  // FileError (EFBIG) without reading it when it holds more than `limit` bytes, or comes to
  // more while it is read; otherwise as openForReading.
  std::string read(const std::filesystem::path& below,
                   std::size_t limit = std::numeric_limits<std::size_t>::max()) const;

  // For work that would meet a link only at its end, such as a download that is to land at the
  // place: throws linkedFolderError when the library folder holding the place is a link, and
  // LinkInLibrary when a folder further on the way is. Missing folders are no error.
  void refuseLinksOnTheWay(const std::filesystem::path& below) const;

  // Replaces the file at the place with `contents` as AtomicFile::write does: a new file beside
  // it, flushed, renamed over it, then the folder flushed. The folder must exist.
  void writeAtomically(const std::filesystem::path& below, std::string_view contents,
                       mode_t mode = 0644) const;

  // Copies the regular file `outside` (followed if a link: the user chose it) to a new file at
  // the place. EEXIST when something is there; a partial copy is removed on failure. A file
  // larger than the drive holding the place can keep (FAT32's 4 GiB less one byte, or this
  // process's own limit) throws DriveRefusal before anything is written, as does a write that
  // fails with EFBIG all the same; a failure to write names the copy, one to read `outside`.
  // `stop` ends the copy between two pieces with lh::Cancelled.
  void copyIn(const std::filesystem::path& outside, const std::filesystem::path& to,
              std::stop_token stop = {}) const;

 private:
  // The folder holding the place, opened without links, and the place's last component.
  struct Place {
    Descriptor folder;
    std::string name;
    std::filesystem::path absolute;
  };

  std::vector<std::string> components(const std::filesystem::path& below) const;
  Descriptor openRoot() const;
  // Opens the first `count` components of `names` as folders, from the root.
  Descriptor openFolders(const std::vector<std::string>& names, std::size_t count) const;
  Place place(const std::filesystem::path& below) const;

  std::filesystem::path root_;
};

}  // namespace lh

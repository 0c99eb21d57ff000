#pragma once
// The one way a name that came from outside (a file the user imports, a server's suggested
// name, a map's file name) becomes the name of a new file in the library: a name every common
// drive keeps, so that a library on an exFAT or FAT32 stick or an NTFS disk takes the same files
// as one on ext4, and a backup to such a drive can hold every name the library has.
//
// In `name`, each of / \ : * ? " < > |, each control character (below U+0020, and U+007F), and
// each dot or space at the end becomes "_". A name whose part before the first dot, blanks at its
// end aside, is one that Windows keeps for a device gets "_" after that part ("CON.txt" becomes
// "CON_.txt", "CON .txt" becomes "CON _.txt"): CON, PRN, AUX, NUL, CONIN$, CONOUT$, and COM or
// LPT followed by a digit 0 to 9 or a superscript ¹ ² ³, in any case.
//
// A name longer than longestStoredName bytes is cut to fit: its extension (from its last dot,
// when that is no more than 32 bytes from its end and not its first character) stays, and the
// part before it is cut between user-perceived characters (never inside a UTF-8 sequence).
// Everything else, other languages' letters among them, stays as it is. An empty name stays
// empty.
//
// Only new names are made so: a file already stored keeps the name it has, and is found by it.
// Pure functions, safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace lh {

// The longest stored name, in bytes: the longest name a drive keeps (255 bytes on Linux drives,
// 255 UTF-16 units on exFAT, FAT32 and NTFS) less what the library adds to a stored name for the
// hidden copy it writes beside it before the copy is complete (LibraryTree::temporaryBeside).
inline constexpr std::size_t longestStoredName = 226;

std::string storedName(std::string_view name);

// The name to try when storedName(name) is taken: storedName of `name` with "-" and `number`
// before its extension ("guide.pdf", 2 gives "guide-2.pdf"). The number is never cut off, so
// every number gives another name, however long `name` is.
std::string numberedStoredName(std::string_view name, int number);

}  // namespace lh

#pragma once
// The one way a name that came from outside (a file the user imports, a server's suggested
// name, a map's file name) becomes the name of a new file in the library: a name every common
// drive keeps, so that a library on an exFAT or FAT32 stick or an NTFS disk takes the same files
// as one on ext4, and a backup to such a drive can hold every name the library has.
//
// In `name`, each of / \ : * ? " < > |, each control character (below U+0020, and U+007F), and
// each dot or space at the end becomes "_"; a name whose part before the first dot is one that
// Windows keeps for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case) gets
// "_" after that part ("CON.txt" becomes "CON_.txt"). Everything else, other languages' letters
// among them, stays as it is. An empty name stays empty.
//
// Only new names are made so: a file already stored keeps the name it has, and is found by it.
// Pure function, safe from any thread.

#include <string>
#include <string_view>

namespace lh {

std::string storedName(std::string_view name);

}  // namespace lh
